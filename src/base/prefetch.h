// Metadata asked for ahead of time: the system reads a path's metadata into
// its caches while the caller goes on, so that a walk that comes there later
// waits less on the disk. Looking a path up reads the folders on its way
// too, so asking for a name inside a folder brings in that folder's listing
// as well, whether or not the name exists. Nothing is answered: a path that
// does not exist or cannot be read costs the request and nothing more.
//
// On Linux the requests go to an io_uring ring of statx requests that the
// kernel serves in the background, many at a time; elsewhere, or when the
// ring cannot be set up (a kernel without io_uring, one that refuses it),
// ask() does nothing and says so. One prefetcher serves one thread; its
// destructor waits for the requests still out (statx answers quickly), as
// their answers land in its memory.
//
//   MetadataPrefetch ahead(64);
//   for (const std::string& folder : queued) ahead.ask(folder + "/");
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kb {

class MetadataPrefetch {
 public:
  // At most depth requests out at a time.
  explicit MetadataPrefetch(unsigned depth);
  ~MetadataPrefetch();
  MetadataPrefetch(const MetadataPrefetch&) = delete;
  MetadataPrefetch& operator=(const MetadataPrefetch&) = delete;

  // Whether requests go anywhere.
  bool active() const;
  // Asks for the metadata of path (the text is copied before this returns);
  // false when nothing was asked: inactive, or depth requests are out.
  bool ask(const std::string& path);
  // The requests out now (answered ones are counted off here and in ask()).
  std::size_t in_flight();

 private:
  struct Ring;
  std::unique_ptr<Ring> ring_;
};

}  // namespace kb
