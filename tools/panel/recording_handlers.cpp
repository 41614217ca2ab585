/*
 * Answers the HTTP requests about recordings by calling the Recordings object that Devices points
 * to, and streams finished files to the client. A handler takes the device or file numbers from
 * the matched address, makes one call and wraps the result in JSON. Failures leave as exceptions,
 * which the server's exception handler turns into error replies.
 */
#include "panel/recording_handlers.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "panel/api.h"
#include "panel/intake.h"
#include "panel/recordings.h"
#include "panel/reply.h"

namespace tavix::panel {
namespace {

using nlohmann::json;
using Request = httplib::Request;
using Response = httplib::Response;

// Bytes read from the file for one write to the client.
constexpr std::size_t kDownloadChunk = 64 * 1024;

void PostStart(const Devices& d, const Request& req, Response& res) {
  const std::size_t i = DeviceIndex(d, req);
  Reply(res, 200, {{"recording", d.recordings->Start(i, ParseBody(req.body))}});
}

void PostStop(const Devices& d, const Request& req, Response& res) {
  const std::size_t i = DeviceIndex(d, req);
  ParseBody(req.body);
  Reply(res, 200, {{"recording", d.recordings->Stop(i)}});
}

// A device that has never recorded still gets a 200, with null as its recording.
void GetRecording(const Devices& d, const Request& req, Response& res) {
  Reply(res, 200, {{"recording", d.recordings->Of(DeviceIndex(d, req))}});
}

void ListRecordings(const Devices& d, const Request&, Response& res) {
  Reply(res, 200, {{"recordings", d.recordings->List()}});
}

unsigned long long PathNumber(const Request& req, int k, const char* what) {
  const std::string text = req.matches[k];
  // Eighteen digits reach at most 999999999999999999, which fits a long long; a longer number
  // cannot name anything here, so it is a 404 before any conversion.
  if (text.size() > 18) throw NotFound(std::string("no such ") + what);
  return static_cast<unsigned long long>(
      QueryNumber(text, what, 0, std::numeric_limits<long long>::max()));
}

// The file, read as it is sent: a recording may be far larger than a reply
// held in memory.
void GetFile(const Devices& d, const Request& req, Response& res) {
  // File hands back copies and lets go of its lock, so a slow download holds up no other recording
  // request.
  const RecordedFile f = d.recordings->File(PathNumber(req, 1, "recording"),
                                            PathNumber(req, 2, "file"));
  // With O_NOFOLLOW the open fails when the name itself is a symbolic link.
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw NotFound(f.name + " can no longer be read: " + std::strerror(error));
  }
  // The content provider is kept as a copyable std::function, so the descriptor is shared; it is
  // closed when the last copy goes, also when the client leaves halfway.
  auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition",
                 "attachment; filename=\"" + f.name + "\"");
  // The length is fixed by the fstat above, and the provider is called again until that many bytes
  // are sent: 150000 bytes go out as 65536, 65536 and 18928.
  res.set_content_provider(
      static_cast<std::size_t>(st.st_size), f.type,
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buf[kDownloadChunk];
        // pread takes its position from `offset`, so no file position has to be kept between
        // calls.
        const ssize_t n = ::pread(*file, buf, std::min(length, sizeof buf),
                                  static_cast<off_t>(offset));
        // A file cut short since: the reply ends short, the client sees it.
        if (n <= 0) return false;
        return sink.write(buf, static_cast<std::size_t>(n));
      });
}

}  // namespace

void AddRecordingRoutes(httplib::Server& h, const Devices& d) {
  // Adapts a plain function to the library's handler type. Each handler keeps a reference to `d`,
  // not a copy.
  auto on = [&d](void (*handler)(const Devices&, const Request&, Response&)) {
    return [&d, handler](const Request& req, Response& res) {
      handler(d, req, res);
    };
  };
  h.Post(R"(/api/devices/(\d+)/recording/start)", on(PostStart));
  h.Post(R"(/api/devices/(\d+)/recording/stop)", on(PostStop));
  h.Get(R"(/api/devices/(\d+)/recording)", on(GetRecording));
  h.Get("/api/recordings", on(ListRecordings));
  h.Get(kDownloadRoute, on(GetFile));
}

}  // namespace tavix::panel
