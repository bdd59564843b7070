/*
 * Prefixes text and passes it to print(); quiet_ silences note() but not error().
 */
#include "messages.h"

namespace tolvane::cli {

std::string message_line(const std::string &text) { return "tolvane-eq: " + text + "\n"; }

void messages::note(const std::string &text) {
    if (!quiet_) print(message_line(text));
}

void messages::error(const std::string &text) { print(message_line(text)); }

}  // namespace tolvane::cli
