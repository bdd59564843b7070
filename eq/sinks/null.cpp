// --null: the audio is equalized (for the clip report) and dropped.
#include "kinds.h"

namespace tolvane::cli {

namespace {

class null_sink final : public sink {
public:
    bool write(const int16_t * /*frames_data*/, long /*frames*/, std::string & /*error*/) override {
        return true;
    }
    bool commit(std::string & /*error*/) override { return true; }
    void abort() override {}
    [[nodiscard]] std::vector<std::string> not_kept() const override { return {}; }
};

}  // namespace

std::unique_ptr<sink> open_null_sink() { return std::make_unique<null_sink>(); }

}  // namespace tolvane::cli
