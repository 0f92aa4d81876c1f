// The embedded page files as the shell and the test bridge serve them.
#include "shell/page_files.h"

#include <gtest/gtest.h>

#include "shell/app_config.h"

namespace kb {
namespace {

// The root path is a second name for the index page, so both must give the same type and, below,
// the same body.
TEST(PageFiles, TheThreeFilesDecompressWithTheirTypes) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
  };
  // clang-format on
  for (const auto& [path, type] : cases) {
    auto f = page_file(path);
    // Stops here when nothing was found, since the next checks read through f.
    ASSERT_TRUE(f) << path;
    EXPECT_EQ(f->content_type, type) << path;
    EXPECT_FALSE(f->body.empty()) << path;
  }
  EXPECT_EQ(page_file("/")->body, page_file("/index.html")->body);
  // Paths are matched exactly: a missing leading slash, another case, a dot-dot step or a
  // compression suffix gives nothing.
  for (const char* missing : {"/kbshell.js", "/index.html.br", "index.html", "/../index.html", "/Main.js", ""}) {
    EXPECT_FALSE(page_file(missing)) << missing;
  }
}

TEST(PageFiles, HeadersCarryTypePolicyAndNosniff) {
  const Headers h = page_headers("text/javascript; charset=utf-8");
  // The whole list is compared, so an extra header fails as well as a missing one.
  EXPECT_EQ(h, (Headers{{"Content-Type", "text/javascript; charset=utf-8"},
                        {"Content-Security-Policy", content_security_policy()},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}}));
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; img-src 'self' data: asset: asset://localhost; style-src 'self' "
            "'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: ipc://localhost; object-src 'none'; "
            "base-uri 'self'");
}

TEST(PageFiles, BrotliDecodingRefusesDamagedInput) {
  // "hello" compressed by brotli (quality 11).
  const std::string hello = "\x0f\x02\x80\x68\x65\x6c\x6c\x6f\x03";
  EXPECT_EQ(brotli_decode(hello), "hello");
  // The first four of nine bytes are a stream that breaks off before its end.
  EXPECT_FALSE(brotli_decode(hello.substr(0, 4)));
  // The stream itself is complete here; what is refused is the text left over after its end.
  EXPECT_FALSE(brotli_decode(hello + "junk"));
  EXPECT_FALSE(brotli_decode("not brotli at all"));
}

TEST(PageFiles, TheShellScriptTakesItsTransportFromTheInjector) {
  const std::string plain = shell_script();
  // Without a configuration the marker stays, with null as the value behind it.
  EXPECT_NE(plain.find("/*@KB_SHELL_CONFIG@*/ null"), std::string::npos);
  const std::string configured = shell_script(R"({"base":"http://127.0.0.1:1/ipc/"})");
  EXPECT_EQ(configured.find("/*@KB_SHELL_CONFIG@*/"), std::string::npos);
  // The script is a function that is called at once, and the configuration takes the place of
  // marker and null as its argument.
  EXPECT_NE(configured.find(R"(})({"base":"http://127.0.0.1:1/ipc/"});)"), std::string::npos);
}

}  // namespace
}  // namespace kb
