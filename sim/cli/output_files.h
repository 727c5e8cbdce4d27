// The files a run writes (--trace, --vcd): opened only where nothing the
// run reads or writes already is, and every failed write reported.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "sim/outputs/gtkw.h"

namespace trellow::sim::cli {

// A stream over a file descriptor that remembers why a write failed, so
// that output which could not be written is reported, never lost quietly.
// After a failure it discards what it is given: memory stays bounded.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    ~FdBuf() override { close(); }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;

    int error() const { return error_; }
    // Flushes and closes; the error of either is kept.
    void close();
    // The file's old contents go at the first write or the close, not
    // before: a run refused before then leaves the file as it was.
    void truncate_first() { truncate_ = true; }
    // Closes without writing anything, the file left as it is.
    void discard();

protected:
    int_type overflow(int_type c) override;
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain();

    int fd_;
    int error_ = 0;
    bool truncate_ = false;
    char buf_[1 << 16];
};

// The files a run already uses, so that no output is opened over one of
// them: the image, stdout and stderr if they are files or pipes, and the
// outputs opened so far.
struct FileUse {
    dev_t dev;
    ino_t ino;
    std::string what;
};

// The image, stdout and stderr, as far as they are files or pipes.
std::vector<FileUse> files_in_use(const std::string& image);

struct Output {
    std::string option, path;
    FdBuf buf;
    std::ostream stream{&buf};
    bool created = false; // the file did not exist before
    Output(std::string o, std::string p, int fd) : option(std::move(o)), path(std::move(p)), buf(fd) {}
    // Flushes and closes; false after one line if anything was lost.
    bool finish();
    // The run is refused: nothing is written, and the file is as it was
    // (one made for the run is removed).
    void abandon();
};

// An output file named by `option`: a regular file (created, or emptied
// once the run writes to it) or a character device such as /dev/null, or a
// FIFO only if a reader is there already (opened without blocking, which
// fails at once otherwise). Never a file the run already uses. Null, after
// one line on stderr, if refused.
std::unique_ptr<Output> open_output(const std::string& path, const char* option, std::vector<FileUse>& uses);

// GTKWave's view of the VCD at `vcd_path` (GtkwView; its dumpfile is set
// here), beside it with .gtkw for its extension, when the VCD is a regular
// file. A view the user saved from GTKWave there is kept. False, after one
// line, if it could not be written.
bool write_gtkw_beside(const std::string& vcd_path, const GtkwView& view);

} // namespace trellow::sim::cli
