// Result files of a run: opened for writing without following a symbolic
// link planted in their place, and every write and close checked, so that a
// full disk or a file in the way ends the run with the file's name and the
// system's reason instead of a silently short table. The files that take a
// row per step are held open while rows come (DATA_HELDRESULT).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "modules/_lib_data.h"

namespace {

/// Permissions of a new result file before the umask, as for any created file.
constexpr mode_t kResultFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

/// The lock file of OUTPUT/. Two runs in one working directory would splice
/// their rows.
constexpr const char* kOutputLock = "OUTPUT/.lock";

/// OUTPUT/ while this run holds it: the directory, opened once, and its lock
/// file (-1 otherwise).
struct OUTPUT_HELD_T {
  int dir = -1;
  int lock = -1;
};
OUTPUT_HELD_T output_held;

int OPEN_FLAGS(RESULT_OPEN how) {
  const int base = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
  switch (how) {
    case RESULT_OPEN::kAppend: return base | O_CREAT | O_APPEND;
    case RESULT_OPEN::kAppendExisting: return base | O_APPEND;
    case RESULT_OPEN::kTruncate: return base | O_CREAT | O_TRUNC;
  }
  return base;
}

}  // namespace

void DATA_RESULTFAIL(std::string_view prescribed, const std::string& path, std::string_view action, int error) {
  PROGRAM_FAIL(std::string(prescribed) + " " + path + ": cannot " + std::string(action) + ": " + std::strerror(error));
}

namespace {

/// 0 when all of `text` went to `fd`, else the errno value.
int WRITE_ALL(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written >= 0)
      text.remove_prefix(static_cast<std::size_t>(written));
    else if (errno != EINTR)
      return errno;
  }
  return 0;
}

}  // namespace

int DATA_WRITEALL(int fd, std::string_view text) {
  int error = WRITE_ALL(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

DATA_AT_T DATA_AT(std::string_view path) {
  const std::string_view dir = kOutputDir;
  if (output_held.dir >= 0 && path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/')
    return {output_held.dir, std::string(path.substr(dir.size() + 1))};
  return {AT_FDCWD, std::string(path)};
}

int DATA_OPENRESULT(const std::string& path, RESULT_OPEN how, std::string_view prescribed) {
  const DATA_AT_T at = DATA_AT(path);
  const int fd = ::openat(at.dir, at.name.c_str(), OPEN_FLAGS(how), kResultFileMode);
  if (fd < 0) DATA_RESULTFAIL(prescribed, path, "open the file for writing", errno);
  return fd;
}

bool DATA_RESULTEMPTY(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size == 0;
}

namespace {

/// Appends `text` to the `size_bytes` the file holds: 0, or the errno value of
/// the failure. A row written in part is taken back: the file ends with its
/// last whole row. The write's own failure is the one reported either way.
int APPEND_WHOLE(int fd, off_t size_bytes, std::string_view text) {
  const int error = WRITE_ALL(fd, text);
  if (error != 0) {
    const int truncated = ::ftruncate(fd, size_bytes);
    static_cast<void>(truncated);
  }
  return error;
}

}  // namespace

void DATA_WRITECLOSE(int fd, const std::string& path, std::string_view text, std::string_view prescribed) {
  struct stat before {};
  int error = ::fstat(fd, &before) == 0 ? APPEND_WHOLE(fd, before.st_size, text) : WRITE_ALL(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) DATA_RESULTFAIL(prescribed, path, "write", error);
}

UNIQUE_FD& UNIQUE_FD::operator=(UNIQUE_FD&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UNIQUE_FD::~UNIQUE_FD() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

/// Whether the held file still has a name: a file deleted or replaced during
/// the run (a link or a directory put in its place) is opened again by its
/// path, as if every row opened it, and meets the same rules.
bool STILL_NAMED(const RESULT_FILE_T& f) {
  struct stat st {};
  return ::fstat(f.fd.get(), &st) == 0 && st.st_nlink > 0;
}

}  // namespace

RESULT_FILE_T& DATA_HELDRESULT(const std::string& path, RESULT_OPEN how, std::string_view prescribed) {
  auto& held = DATA_OUTPUT.held;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->path != path) continue;
    if (STILL_NAMED(*it)) return *it;
    held.erase(it);
    break;
  }
  UNIQUE_FD fd(DATA_OPENRESULT(path, how, prescribed));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) DATA_RESULTFAIL(prescribed, path, "open the file for writing", errno);
  DATA_OUTPUT.held.push_back(RESULT_FILE_T{path, std::string(prescribed), std::move(fd), st.st_size});
  return DATA_OUTPUT.held.back();
}

void DATA_APPENDROWS(RESULT_FILE_T& file, std::string_view text) {
  if (const int error = APPEND_WHOLE(file.fd.get(), file.size_bytes, text); error != 0)
    DATA_RESULTFAIL(file.prescribed, file.path, "write", error);
  file.size_bytes += static_cast<long long>(text.size());
}

void DATA_CLOSERESULT(const std::string& path) {
  auto& held = DATA_OUTPUT.held;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->path != path) continue;
    RESULT_FILE_T file = std::move(*it);
    held.erase(it);
    // Where the system writes a file out only when it is closed (a network
    // file system), the close reports the write's failure.
    if (::close(file.fd.release()) != 0) DATA_RESULTFAIL(file.prescribed, file.path, "write", errno);
    return;
  }
}

void DATA_ENDWRITING() {
  UTIL_COUNTER_FLUSH();
  while (!DATA_OUTPUT.held.empty()) DATA_CLOSERESULT(std::string(DATA_OUTPUT.held.back().path));
}

DATA_RUN_WRITING_T::DATA_RUN_WRITING_T() { DATA_OUTPUT.held.clear(); }

DATA_RUN_WRITING_T::~DATA_RUN_WRITING_T() {
  UTIL_COUNTER_FLUSH(true);
  DATA_OUTPUT.held.clear();
}

namespace {

/// Makes OUTPUT when nothing of that name is there.
void MAKE_OUTPUT_DIR() {
  constexpr mode_t kDirMode = S_IRWXU | S_IRWXG | S_IRWXO;  // before the umask
  struct stat st {};
  if (::lstat(kOutputDir, &st) == 0) return;
  if (::mkdir(kOutputDir, kDirMode) != 0 && errno != EEXIST)
    PROGRAM_FAIL("[ERROR] " + std::string(kOutputDir) + ": cannot be made the directory of the results (cannot create it)");
}

/// Opens OUTPUT without following a link; refuses what is not a directory of
/// the user's own. Returns the descriptor.
int OPEN_OUTPUT_DIR() {
  const std::string refused = "[ERROR] " + std::string(kOutputDir) + ": cannot be made the directory of the results (";
  const int fd = ::open(kOutputDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (::lstat(kOutputDir, &st) == 0 && S_ISLNK(st.st_mode))
      PROGRAM_FAIL(refused + "a symbolic link; the results go only into a directory of the working directory itself: "
                             "remove the link or make OUTPUT a directory)");
    if (error == ENOTDIR) PROGRAM_FAIL(refused + "a file of that name is in the way)");
    DATA_RESULTFAIL("[ERROR]", kOutputDir, "open the directory of the results", error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    DATA_RESULTFAIL("[ERROR]", kOutputDir, "open the directory of the results", error);
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    PROGRAM_FAIL(refused + "owned by another user (uid " + std::to_string(st.st_uid) +
                 "); the results go only into a directory of your own)");
  }
  return fd;
}

}  // namespace

void DATA_LOCKOUTPUT() {
  DATA_UNLOCKOUTPUT();
  MAKE_OUTPUT_DIR();
  output_held.dir = OPEN_OUTPUT_DIR();
  const DATA_AT_T at = DATA_AT(kOutputLock);
  const int fd = ::openat(at.dir, at.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kResultFileMode);
  if (fd < 0) DATA_RESULTFAIL("[ERROR]", kOutputLock, "open the lock file of the results", errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      PROGRAM_FAIL("[ERROR] OUTPUT/ is in use by another run in this working directory (" + std::string(kOutputLock) +
                   " is locked); wait for it to end, or run in another directory");
    DATA_RESULTFAIL("[ERROR]", kOutputLock, "lock the results", error);
  }
  output_held.lock = fd;
}

void DATA_UNLOCKOUTPUT() {
  if (output_held.lock >= 0) ::close(output_held.lock);  // closing releases the lock
  if (output_held.dir >= 0) ::close(output_held.dir);
  output_held = OUTPUT_HELD_T{};
}
