/*
 * Finds an embedded page file by request path, unpacks it and supplies the headers to send with
 * it. The path is matched against a fixed table, the stored bytes are copied out of the
 * compiled-in GResource, and the Brotli decoder turns them into the body. The script is read from
 * the same resource but is stored uncompressed, so it skips the decoder.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>
#include <gio/gio.h>

#include "shell/app_config.h"

extern "C" GResource* kb_page_get_resource(void);
extern "C" void kb_page_register_resource(void);

namespace kb {

namespace {

std::optional<std::string> resource_bytes(const char* path) {
  // The generated resource must be set up once before it can be read.
  static const bool registered = (kb_page_register_resource(), true);
  (void)registered;
  GBytes* bytes = g_resource_lookup_data(kb_page_get_resource(), path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  // The bytes are copied because the reference is dropped on the next line. GLib may give a null
  // pointer for empty data, hence the fallback literal.
  std::string out(data ? data : "", n);
  g_bytes_unref(bytes);
  return out;
}

constexpr std::string_view kConfigMark = "/*@KB_SHELL_CONFIG@*/ null";

}  // namespace

std::optional<std::string> brotli_decode(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[1 << 16];
  // Each round offers the whole 64 KiB buffer again and keeps only the filled part, so 150000
  // decoded bytes can arrive as 65536, 65536 and 18928.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // Truncated data ends the loop asking for more input, and bytes after the end of the stream stay
  // counted in avail_in; both are refused.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<PageFile> page_file(std::string_view path) {
  struct Entry {
    std::string_view path, stored, type;
  };
  // clang-format off
  static constexpr Entry kFiles[] = {
      {"/", "/com/keelbrix/page/index.html.br", "text/html; charset=utf-8"},
      {"/index.html", "/com/keelbrix/page/index.html.br", "text/html; charset=utf-8"},
      {"/main.js", "/com/keelbrix/page/main.js.br", "text/javascript; charset=utf-8"},
      {"/styles.css", "/com/keelbrix/page/styles.css.br", "text/css; charset=utf-8"},
  };
  // clang-format on
  for (const Entry& e : kFiles) {
    if (e.path != path) continue;
    auto stored = resource_bytes(std::string(e.stored).c_str());
    if (!stored) return std::nullopt;
    auto body = brotli_decode(*stored);
    if (!body) return std::nullopt;
    return PageFile{std::move(*body), std::string(e.type)};
  }
  return std::nullopt;
}

Headers page_headers(std::string_view content_type) {
  return {
      {"Content-Type", std::string(content_type)},
      {"Content-Security-Policy", content_security_policy()},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
}

std::string shell_script(std::string_view config_json) {
  std::string s = resource_bytes("/com/keelbrix/shell/kbshell.js").value_or("");
  if (!config_json.empty()) {
    if (auto at = s.find(kConfigMark); at != std::string::npos) {
      // The mark includes the word null, so an unconfigured script keeps null there and a
      // replacement leaves no stray one behind. The text goes in verbatim, at the first mark only.
      s.replace(at, kConfigMark.size(), config_json);
    }
  }
  return s;
}

}  // namespace kb
