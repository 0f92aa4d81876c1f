/*
 * Turns outside text into a JSON value in two passes: an event pass that checks syntax and nesting
 * while storing nothing, then the parse that builds the value. A file goes through the same text
 * check after it is read, with the same byte limit for both steps. The pointer lookups work on the
 * finished value and hand out addresses inside it, so a result of json_at is good only while that
 * document lives unchanged.
 */
#include "base/json_read.h"

#include <cstdint>

#include "base/sys.h"
#include "base/utf8.h"

namespace kb {

namespace {

using json = nlohmann::json;

// Accepts every event and stops the pass as soon as an object or array
// opens deeper than the limit.
struct DepthCheck : nlohmann::json_sax<json> {
  std::size_t depth = 0;
  bool too_deep = false;

  bool open() {
    // The count is raised before the test, so 64 open levels pass and the 65th returns false,
    // which makes sax_parse stop at once.
    if (++depth > kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool close() {
    --depth;
    return true;
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<json> parse_json_capped(std::string_view text, std::size_t max_bytes) {
  // The size test comes first, so an oversized text is refused without being scanned.
  if (text.size() > max_bytes || !utf8_valid(text)) return std::nullopt;
  DepthCheck check;
  // The pass reports syntax errors through parse_error (no exception).
  if (!json::sax_parse(text.begin(), text.end(), &check) || check.too_deep) return std::nullopt;
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse comes back as a discarded value instead of a throw.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<json> read_json_file(const std::string& path, std::size_t max_bytes) {
  auto text = sys::read_file(path, max_bytes);
  if (!text) return std::nullopt;
  return parse_json_capped(*text, max_bytes);
}

const json* json_at(const json& doc, std::string_view pointer) {
  // Building the pointer throws on malformed text such as "a/b", which lacks the leading slash;
  // that, like a lookup that throws, becomes nullptr.
  try {
    const json::json_pointer ptr{std::string(pointer)};
    if (!doc.contains(ptr)) return nullptr;
    return &doc.at(ptr);
  } catch (const json::exception&) {
    return nullptr;
  }
}

std::optional<std::string> json_text_at(const json& doc, std::string_view pointer) {
  const json* v = json_at(doc, pointer);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace kb
