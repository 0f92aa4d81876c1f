// Reading JSON that comes from outside the program (browser manifests and
// preferences, tool output) without letting its size or its nesting decide
// how much memory or stack the reader takes.
//
// A document is accepted only when it is at most max_bytes long, is valid
// UTF-8, and nests objects and arrays at most kMaxJsonDepth deep; the depth
// is checked by an event pass over the text before any value is built.
// Anything else is "not JSON" to the caller: none, never an exception.
//
//   auto doc = read_json_file(folder + "/manifest.json", 1 << 20);
//   if (!doc) continue;                          // missing, too big, bad
//   auto name = json_text_at(*doc, "/default_search_provider_data/template_url_data/short_name");
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kb {

inline constexpr std::size_t kMaxJsonDepth = 64;

// The parsed value of a text under the rules above.
std::optional<nlohmann::json> parse_json_capped(std::string_view text, std::size_t max_bytes);

// The parsed value of a regular file (links followed) under the rules above;
// none when it cannot be read.
std::optional<nlohmann::json> read_json_file(const std::string& path, std::size_t max_bytes);

// The value at a JSON pointer ("/a/b/0"); none for a malformed pointer or a
// path that leads nowhere.
const nlohmann::json* json_at(const nlohmann::json& doc, std::string_view pointer);

// The string at a JSON pointer; none when it is missing or not a string.
std::optional<std::string> json_text_at(const nlohmann::json& doc, std::string_view pointer);

}  // namespace kb
