// The JSON reader: parses a JSON text and reads values by dotted path ("data.items[2].name").
// Backed by nlohmann/json; values read back as JavaScript would print them.
//
// Thread: an object belongs to the thread that uses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zemlo::bridge {

class JsonReader {
  public:
    // A reader whose root, named `root_name` by its owner, is an empty object.
    static JsonReader create(std::string_view root_name);

    JsonReader(JsonReader&&) noexcept;
    JsonReader& operator=(JsonReader&&) noexcept;
    ~JsonReader();

    const std::string& root_name() const { return root_name_; }

    // Parses `text` strictly as JSON (RFC 8259, UTF-8) into the root. True when it parsed
    // and the root is not null; otherwise the root is null and every read gives empty text.
    // Texts nested deeper than kMaxDepth arrays and objects are refused the same way.
    bool parse(std::string_view text);

    // The value at `path` (member names joined with ".", an array element as "[i]"; empty
    // for the root) as text: without `json` its JavaScript text form (strings as they are,
    // numbers in decimal, true/false, objects as "[object Object]", arrays as their elements
    // joined with ",", null as empty text); with `json` its JSON text. Empty text when the path
    // leads nowhere or is not a valid path.
    std::string get_text(std::string_view path, bool json = false) const;

    // The whole root as JSON text; empty when the root is null.
    std::string to_text() const;

    static constexpr int kMaxDepth = 512;

  private:
    struct Root;
    explicit JsonReader(std::string root_name);

    std::string root_name_;
    std::unique_ptr<Root> root_;
};

}  // namespace zemlo::bridge
