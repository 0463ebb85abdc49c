// The JSON reader: parses a JSON text and reads values by dotted path ("data.items[2].name").
// Backed by nlohmann/json; values read back as JavaScript would print them.
//
// Thread: an object belongs to the thread that uses it.
#pragma once

#include <cstddef>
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

    // The number of elements of the array at `path`; 0 for anything else (an object, a
    // string, a path that leads nowhere).
    std::size_t count(std::string_view path) const;

    // The member names of the object at `path` in their stored order, joined with CRLF;
    // empty text for anything else.
    std::string member_names(std::string_view path) const;

    // Merges the JSON text `source` into the value at `path`, in place:
    // - array into array: the source's elements are appended one by one;
    // - object into object: for each member of the source, a target member that is text,
    //   a boolean or missing takes the source's value; a target member that is an object
    //   (or an array) and a source member of the same kind are merged by these same rules;
    //   any other target member (a number, null, an object facing a text) is kept.
    // True when the source parsed and was merged. False, with the root unchanged, when the
    // target or the source is not an array or object, their kinds differ, the source does
    // not parse, or the merge would nest deeper than kMaxDepth.
    bool extend(std::string_view path, std::string_view source);

    static constexpr int kMaxDepth = 512;

  private:
    struct Root;
    explicit JsonReader(std::string root_name);

    std::string root_name_;
    std::unique_ptr<Root> root_;
};

}  // namespace zemlo::bridge
