/*
 * Formats each event as text and hands it to Line, the one place that writes. Bytes 0 and 1 of a
 * frame are its start bytes, so the command code is byte 2.
 */
#include "sim/frame_log.h"

namespace tavix::sim {

void FrameLog::Received(double ms, const CommandFrame& f) const {
  Line(ms, "rx", Hex(f.data(), f.size()) + "  " + CommandName(f[2]));
}

void FrameLog::Sent(double ms, const Bytes& bytes,
                    const std::string& note) const {
  std::string text = bytes.empty() ? "(nothing)" : Hex(bytes);
  if (!note.empty()) text += "  [" + note + "]";
  Line(ms, "tx", text);
}

void FrameLog::Dropped(double ms, const Bytes& bytes) const {
  Line(ms, "??", Hex(bytes) + "  (no frame, dropped)");
}

void FrameLog::Note(double ms, const std::string& text) const {
  Line(ms, "--", text);
}

void FrameLog::Line(double ms, const char* tag, const std::string& text) const {
  // Without a file the log is off.
  if (out_ == nullptr) return;
  // One call per line, so that lines from several devices never interleave.
  std::fprintf(out_, "%10.3f %s %s\n", ms / 1000, tag, text.c_str());
  // Flushed so that the line can be read while the device is still running.
  std::fflush(out_);
}

}  // namespace tavix::sim
