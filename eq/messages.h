// Where tolvane-eq's messages go, and its exit statuses. Below everything
// else in the tool: it includes nothing of it, so every part may report
// through it without reaching back up to main.
#ifndef TOLVANE_EQ_MESSAGES_H
#define TOLVANE_EQ_MESSAGES_H

#include <string>

namespace tolvane::cli {

constexpr int kUsageError = 1;       // a bad command line or settings
constexpr int kProcessingError = 2;  // reading, processing or writing failed

// The tool prints to stderr (above the line that counts the files of a
// batch); a host that runs files itself may collect the lines instead.
class messages {
public:
    // Notes and warnings are left out when `quiet`; errors never are.
    explicit messages(bool quiet) : quiet_(quiet) {}
    virtual ~messages() = default;
    messages(const messages &) = delete;
    messages &operator=(const messages &) = delete;

    // "tolvane-eq: TEXT" on a line of its own.
    void note(const std::string &text);
    void error(const std::string &text);
    // Whole lines, each starting "tolvane-eq: ", written at once so that the
    // lines of files equalized at the same time do not mix.
    virtual void print(const std::string &lines) = 0;

private:
    bool quiet_;
};

// "tolvane-eq: TEXT\n".
std::string message_line(const std::string &text);

}  // namespace tolvane::cli

#endif
