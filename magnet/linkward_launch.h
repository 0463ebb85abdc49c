// Starting the registration program `linkward` and waiting until it has ended.
//
// Here `linkward` needs no elevation (the association is the user's own), so "elevated"
// means started directly, with an argument vector and never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace zemlo::magnet {

// Called between two looks at the process list; the UI thread keeps its events going there,
// another thread just sleeps. Returning false gives the wait up (the program is ending).
using Pause = std::function<bool(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kLinkwardPollPeriod{50};

// `run_elevated`: starts `program` (the running program when empty) with `argument` as its
// one argument and does not wait; it is reaped in the background. False when it could not
// be started (missing, not executable).
bool run_elevated(const std::filesystem::path& program, std::string_view argument);

// `wait_for_linkward`: returns once no process named "linkward" (letters in any case) runs,
// looking at the process list every 50 ms and calling `pause` in between. Any `linkward`
// holds it up, also one of another installation; there is no time limit, only `pause`
// giving up ends it early.
void wait_for_linkward(const Pause& pause);

// Runs one `linkward` command and waits for it. An interface, so the association logic runs
// in tests against a stand-in.
class Linkward {
  public:
    virtual ~Linkward() = default;
    virtual void run(std::string_view command, const Pause& pause) = 0;
};

// The real program: run_elevated, then wait_for_linkward.
class LinkwardProgram : public Linkward {
  public:
    explicit LinkwardProgram(std::filesystem::path program) : program_(std::move(program)) {}
    void run(std::string_view command, const Pause& pause) override;

  private:
    std::filesystem::path program_;
};

}  // namespace zemlo::magnet
