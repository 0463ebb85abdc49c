// Starting the registration program `linkward` and waiting until it has ended, for at most
// a time limit.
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
// How long Zemlo waits for `linkward`: far more than its few file operations take, short
// enough that a stuck run never holds the settings or the start-up check for long.
inline constexpr std::chrono::milliseconds kLinkwardTimeLimit{10000};

// `run_elevated`: starts `program` (the running program when empty) with `argument` as its
// one argument and does not wait; it is reaped in the background. False when it could not
// be started (missing, not executable).
bool run_elevated(const std::filesystem::path& program, std::string_view argument);

// How a wait for `linkward` ended.
enum class LinkwardWait {
    kEnded,      // no process named "linkward" runs any more
    kTimeLimit,  // the time limit passed first
    kGivenUp,    // `pause` gave the wait up
};

// `wait_for_linkward`: returns once no process named "linkward" (letters in any case) runs,
// looking at the process list every 50 ms and calling `pause` in between. Any `linkward`
// holds it up, also one of another installation, but never past `limit`.
LinkwardWait wait_for_linkward(const Pause& pause,
                               std::chrono::milliseconds limit = kLinkwardTimeLimit);

// Runs one `linkward` command and waits for it. An interface, so the association logic runs
// in tests against a stand-in.
class Linkward {
  public:
    virtual ~Linkward() = default;
    virtual void run(std::string_view command, const Pause& pause) = 0;
};

// The real program: starts it, then wait_for_linkward. When the time limit passes first, the
// run is killed and reaped, and the caller goes on with whatever the settings file holds,
// as after a run that could not start (the failure path). When the wait is given up, the
// run is left to end and reaped in the background.
class LinkwardProgram : public Linkward {
  public:
    explicit LinkwardProgram(std::filesystem::path program,
                             std::chrono::milliseconds limit = kLinkwardTimeLimit)
        : program_(std::move(program)), limit_(limit) {}
    void run(std::string_view command, const Pause& pause) override;

  private:
    std::filesystem::path program_;
    std::chrono::milliseconds limit_;
};

}  // namespace zemlo::magnet
