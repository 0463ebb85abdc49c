// Fuzzes the command router's decoding: the command grammar, the hex-packed field list and
// the dispatch, on arbitrary bytes. Checks what must hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/command_router.h"
#include "platform/os/byte_encoding.h"
#include "platform/os/utf8_text.h"

namespace {

using namespace zemlo::bridge;

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer reports the abort as a
// crash.
void check(bool condition) {
    if (!condition) std::abort();
}

// Takes the place of the real actions: it checks the arguments the router passes and counts added
// tasks and toasts, which the entry point compares afterwards.
class CheckingActions : public CommandActions {
  public:
    void add_task(const AddTaskRequest& t) override {
        // The router must hand over a fresh task: no id, status -1, progress 0, marked to persist.
        check(t.task_id.empty() && t.status == -1 && t.progress == 0 && t.persist);
        check(t.save_path == "/save/");
        check(os::is_valid_utf8(t.file_name) && os::is_valid_utf8(t.url) &&
              os::is_valid_utf8(t.cookie));
        ++added;
    }
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override {
        check(os::is_valid_utf8(name) && os::is_valid_utf8(location) && os::is_valid_utf8(cookie));
    }
    void show_batch_download_window() override {}
    void proxy_ajax(const std::string&, const bridge::PageAnswer&) override {}
    void init_device_id() override {}
    void show_toast(const std::string& text, bool failure, int seconds) override {
        check(text == "已添加下载" && !failure && seconds == 3);
        ++toasts;
    }
    int added = 0;
    int toasts = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string bytes = os::hex_to_bytes(input);
    // Two hex digits make one byte, so 7 characters may give at most 3 bytes.
    check(bytes.size() <= size / 2);

    const auto fields = decode_field_list(input);
    // Even empty input must give at least one field.
    check(!fields.empty());
    for (const auto& f : fields) {
        check(f.find('\0') == std::string::npos);
        check(f.find("||") == std::string::npos);
        check(os::is_valid_utf8(f));
    }

    if (const auto command = parse_command_url(input)) {
        check(!command->action.empty());
        check(command->payload.find_first_of("\r\n") == std::string::npos);
    }

    const std::string save_path = "/save/";
    CheckingActions actions;
    const RouteOutcome outcome = route_command(input, save_path, actions);
    // Each added task must come with exactly one toast, and one command may add at most one task.
    check(actions.added == actions.toasts);
    check(actions.added <= 1);
    if (outcome == RouteOutcome::kIncompleteFields) check(actions.added == 0);

    // The same input as a download payload.
    const std::string download = "zmlo://download/" + std::string(input);
    // A new object starts its counts at zero, so a task added by the first run cannot satisfy the
    // check below.
    CheckingActions second;
    // Other outcomes pass without a check, since arbitrary bytes need not form a complete download
    // payload.
    if (route_command(download, save_path, second) == RouteOutcome::kCarriedOut) {
        check(second.added == 1);
    }
    return 0;
}
