/*
 * Opens the files a run writes without landing on one already in use, and keeps the reason a write
 * failed until it can be told. files_in_use starts a list of device and inode pairs; open_output
 * checks against it and adds each file it opens, so one list must serve all the calls of a run.
 * Text then passes through the stream into FdBuf, and the caller ends with finish() to report
 * errors or abandon() to drop what is buffered. The GTKWave view takes another path, a part file
 * renamed into place.
 */
#include "sim/cli/output_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "sim/cli/complain.h"

namespace trellow::sim::cli {
namespace {

// Character devices are left out on purpose, so two outputs may both name /dev/null, or one may
// name the terminal that stdout is on.
bool same_file_kind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

void note_use(std::vector<FileUse>& uses, const struct stat& st, std::string what)
{
    if (same_file_kind(st)) uses.push_back({st.st_dev, st.st_ino, std::move(what)});
}

const FileUse* used_by(const std::vector<FileUse>& uses, const struct stat& st)
{
    // Device and inode are compared rather than paths, so a symbolic or hard link to the image is
    // recognised too.
    for (const FileUse& u : uses)
        if (same_file_kind(st) && u.dev == st.st_dev && u.ino == st.st_ino) return &u;
    return nullptr;
}

} // namespace

void FdBuf::close()
{
    // Makes a second close harmless: the destructor calls this again after finish() or discard().
    if (fd_ < 0) return;
    // Runs even with an empty buffer, because a truncation still pending is carried out here: a
    // run that wrote nothing leaves an old file empty.
    drain();
    if (::close(fd_) != 0 && !error_) error_ = errno;
    fd_ = -1;
}

void FdBuf::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    setp(buf_, buf_ + sizeof buf_);
}

FdBuf::int_type FdBuf::overflow(int_type c)
{
    // A successful drain leaves the whole buffer free, so the character that did not fit can be
    // stored without another check.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

bool FdBuf::drain()
{
    if (fd_ < 0) return !error_;
    // The flag is cleared as it is read: truncating again at a later drain would cut away what
    // earlier ones wrote.
    if (std::exchange(truncate_, false) && ::ftruncate(fd_, 0) != 0 && !error_) error_ = errno;
    // A write may take only part: if 4096 of 65536 bytes go, the next starts at byte 4096. Once an
    // error is set the loop ends, and the reset below drops the rest.
    for (char* p = pbase(); !error_ && p < pptr();) {
        const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        else p += n;
    }
    setp(buf_, buf_ + sizeof buf_);
    return !error_;
}

std::vector<FileUse> files_in_use(const std::string& image)
{
    std::vector<FileUse> uses;
    struct stat st {};
    if (::stat(image.c_str(), &st) == 0) note_use(uses, st, "the image being run");
    if (::fstat(STDOUT_FILENO, &st) == 0) note_use(uses, st, "stdout");
    if (::fstat(STDERR_FILENO, &st) == 0) note_use(uses, st, "stderr");
    return uses;
}

void Output::abandon()
{
    buf.discard();
    if (created) ::unlink(path.c_str());
}

bool Output::finish()
{
    stream.flush();
    buf.close();
    // Asked only after the close, which can itself fail and set the error.
    if (!buf.error()) return true;
    complain(option + " " + path + ": cannot be written (" + std::strerror(buf.error()) + "); it is incomplete");
    return false;
}

std::unique_ptr<Output> open_output(const std::string& path, const char* option, std::vector<FileUse>& uses)
{
    auto refuse = [&](const std::string& why) {
        complain(std::string(option) + " " + path + ": " + why);
        return nullptr;
    };
    struct stat st {};
    // Checked before the open too, so that the image is never opened for writing.
    if (::stat(path.c_str(), &st) == 0)
        if (const FileUse* u = used_by(uses, st)) return refuse("is " + u->what + "; refusing to write over it");
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    // Tried first without O_CREAT, so that success at the second open proves this run made the
    // file. If another process creates it in between, O_EXCL fails and the output is refused.
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO) return refuse("is a FIFO with no reader");
        return refuse(std::string("cannot be written (") + std::strerror(err) + ")");
    }
    auto output = std::make_unique<Output>(option, path, fd);
    output->created = created;
    std::string why;
    // The path may have come to name another file since the first check, so the open descriptor is
    // examined; st describes that file from here on.
    if (::fstat(fd, &st) != 0) why = std::string("cannot be written (") + std::strerror(errno) + ")";
    else if (const FileUse* u = used_by(uses, st)) why = "is " + u->what + "; refusing to write over it";
    else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) why = "is not a file";
    // Writes wait for a slow reader like any program's would.
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        why = std::string("cannot be written (") + std::strerror(errno) + ")";
    if (!why.empty()) {
        output->abandon();
        return refuse(why);
    }
    if (S_ISREG(st.st_mode) && !created) output->buf.truncate_first();
    note_use(uses, st, std::string("also the ") + option + " output");
    return output;
}

} // namespace trellow::sim::cli

namespace trellow::sim::cli {

bool write_gtkw_beside(const std::string& vcd_path, const GtkwView& view)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(vcd_path, ec)) return true; // /dev/null, a FIFO: no file to view
    const fs::path path = fs::path(vcd_path).replace_extension(".gtkw");
    // A VCD itself named with .gtkw would be overwritten by its own view.
    if (path == fs::path(vcd_path)) return true;
    {
        std::ifstream existing(path);
        std::string first;
        // Only a different first line protects the file; a missing or empty one is written anew.
        if (existing && std::getline(existing, first) && first != kGtkwFirstLine) return true;
    }
    // Written beside and renamed over: a reader never sees half a view.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        GtkwView v = view;
        v.dumpfile = fs::absolute(vcd_path, ec).string();
        write_gtkw(out, v);
        // Closed before the test, so that a failure in the last flush prevents the rename.
        out.close();
        if (out && std::rename(part.c_str(), path.c_str()) == 0) return true;
    }
    fs::remove(part, ec);
    complain("--vcd: " + path.string() + ": cannot be written; GTKWave opens the VCD without its view");
    return false;
}

} // namespace trellow::sim::cli
