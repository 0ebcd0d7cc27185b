// POSIX implementation of the host services: the one file that knows how
// POSIX names paths, files, sockets and programs.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "arguments.h"
#include "folder_watch.h"
#include "host.h"
#include "shared_library.h"
#include "stream_socket.h"

// Translates the host interface into Linux and POSIX system calls, with free functions that mostly
// hold no state of their own. Handles are plain descriptors wrapped by native_handle_access, so a
// handle from an open call stays open until close_file, stream_of or a socket's destructor takes
// it. Failures travel as errno: folder and stat calls map it through access_of_errno, file opens
// through failure_of, and sockets turn it into text. Listings come first and cheap, with details
// filled in later by path or relative to an open folder. Programs start through a child_plan built
// before vfork, and a pipe reports whether the exec worked. Shared state is limited to the read
// counters, the interrupt flag and a memo that getxattrat is missing.
extern char** environ;

namespace krondell::host {

// The descriptor inside a native handle.
struct native_handle_access {
  // The narrowing loses nothing for a handle made by of, which stored an int.
  static int descriptor(native_handle handle) { return static_cast<int>(handle.value_); }
  static native_handle of(int descriptor) {
    native_handle handle;
    handle.value_ = descriptor;
    return handle;
  }
};

namespace {

constexpr char separator = '/';

int descriptor_of(native_handle handle) { return native_handle_access::descriptor(handle); }
native_handle handle_of(int descriptor) { return native_handle_access::of(descriptor); }

// Sorts the errno of a failed open for callers that must tell a missing file from something else
// in its place. ELOOP counts as not_regular here, whereas access_of_errno calls it not_found: an
// open with O_NOFOLLOW has found an entry, while a stat that loops has reached nothing.
open_failure failure_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return open_failure::missing;
    case ELOOP:   // O_NOFOLLOW met a symlink
    case ENXIO:   // a FIFO with no reader, opened for writing without waiting
    case EISDIR: return open_failure::not_regular;
    default: return open_failure::failed;
  }
}

// Opens without waiting (a FIFO or a device put where a file was expected
// would block an open), keeps the descriptor only for a regular file, then
// reads and writes it blocking as usual. -1 with the reason otherwise.
int open_regular(const std::string& path, int flags, open_failure& why) {
  // The mode counts just when flags hold O_CREAT, and the umask is taken off it.
  const int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    why = failure_of(errno);
    return -1;
  }
  struct stat st {};
  // The check runs on the open descriptor rather than the path, so what is tested is what will be
  // read even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = open_failure::not_regular;
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  // Callers expect reads and writes that wait, so the flag needed for the open is taken off again
  // and the other status flags, such as O_APPEND, are kept.
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    why = open_failure::failed;
    return -1;
  }
  why = open_failure::none;
  return fd;
}

// Loops because write may take fewer bytes than offered: of 100 bytes, a first call may take 60,
// and the next starts at byte 60 with 40 left. A false result can leave part of the data written.
// Size 0 succeeds without a system call.
bool write_descriptor(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this a write that takes nothing would loop forever.
    if (done == 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Turns errno into the few answers DOS callers tell apart. A path that cannot lead anywhere is
// not_found, while a device fault or a refused permission is not_ready, so an unreadable folder
// looks like a drive that does not answer. Running out of descriptors, for example, falls through
// to failed.
access access_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return access::not_found;
    case EIO:
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case EACCES:
    case EPERM:
      return access::not_ready;
    default:
      return access::failed;
  }
}

// Counts of the reads tests look at (relaxed: they are tallies only).
struct call_counters {
  std::atomic<std::uint64_t> folder_listings{0};
  std::atomic<std::uint64_t> folder_stamps{0};
  std::atomic<std::uint64_t> entry_stats{0};
  std::atomic<std::uint64_t> attribute_reads{0};
};
// One set for the whole process, shared by all threads and never reset; a test compares two calls
// of calls_so_far.
call_counters counters;

void count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

constexpr const char* dos_attribute_name = "user.DOSATTRIB";

// The hidden and system bits of user.DOSATTRIB, as Samba, Wine and dosemu
// keep them: a text "0x<hex>" at its start.
void take_dos_attributes(char* value, ssize_t length, std::size_t capacity, entry_info& info) {
  // A failed read arrives as length -1 and stops at the first test, before the cast to an unsigned
  // size could make it huge. The capacity test keeps room for the terminator written below.
  if (length < 3 || static_cast<std::size_t>(length) >= capacity || value[0] != '0' ||
      (value[1] != 'x' && value[1] != 'X'))
    return;
  value[length] = '\0';
  // For the text "0x26" strtoul gives 0x26, which has both 0x02 and 0x04 set, so the entry becomes
  // hidden and system; "0x22" has 0x02 alone and makes it hidden. Bits can set a flag but never
  // clear one, so a dot file stays hidden whatever its attribute says.
  const unsigned long bits = std::strtoul(value + 2, nullptr, 16);
  if (bits & 0x02u) info.hidden = true;
  if (bits & 0x04u) info.system = true;
}

void read_dos_attributes(const std::string& path, entry_info& info) {
  count(counters.attribute_reads);
  char value[64] = {};
  // One byte less than the buffer is offered, which leaves space for the terminator. An attribute
  // longer than 63 bytes fails with ERANGE and is ignored, like a missing one.
  const ssize_t length = getxattr(path.c_str(), dos_attribute_name, value, sizeof value - 1);
  take_dos_attributes(value, length, sizeof value, info);
}

#if defined(__linux__) && !defined(SYS_getxattrat) && !defined(__alpha__)
#define SYS_getxattrat 464  // Linux 6.13; the same number on every architecture but alpha
#endif

// getxattrat(2): an extended attribute of an entry named relative to an
// open folder, in one call. -1 with errno ENOSYS where the kernel (or a
// seccomp filter) lacks it.
ssize_t attribute_at(int folder, const char* name, char* value, std::size_t size) {
#ifdef SYS_getxattrat
  // One ENOSYS settles it for the rest of the process, so later entries skip the failing call.
  // Threads that race here at worst try the call once more each.
  static std::atomic<bool> missing{false};
  if (!missing.load(std::memory_order_relaxed)) {
    // The layout the kernel expects: the buffer's address as a 64-bit number, its size and the
    // flags, 16 bytes in all. The size of the struct is passed along with it so that the kernel
    // can tell which form it was given.
    struct {
      std::uint64_t value;
      std::uint32_t size;
      std::uint32_t flags;
    } request{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
    const long got = syscall(SYS_getxattrat, folder, name, 0u, dos_attribute_name, &request, sizeof request);
    // Any other error, such as an entry without the attribute, is the final answer; trying the
    // slower way would only give the same one.
    if (got >= 0 || errno != ENOSYS) return static_cast<ssize_t>(got);
    missing.store(true, std::memory_order_relaxed);
  }
#endif
  // Without it: the entry opened relative to the folder (never waiting on
  // a FIFO), its attribute read through the descriptor.
  const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t got = fgetxattr(fd, dos_attribute_name, value, size);
  close(fd);
  return got;
}

// Only files and folders are asked for: a device is never opened.
void read_dos_attributes_at(int folder, const char* name, entry_info& info) {
  // The type must be filled in by fill_from_stat first, because it decides here whether the
  // fallback in attribute_at may open the entry.
  if (info.type == entry_type::other) return;
  count(counters.attribute_reads);
  char value[64] = {};
  const ssize_t length = attribute_at(folder, name, value, sizeof value - 1);
  take_dos_attributes(value, length, sizeof value, info);
}

std::int64_t nanoseconds_of(const timespec& time) {
  // The seconds are widened before the multiplication, which would overflow 32 bits at once: 2 s
  // and 5 ns give 2,000,000,005. The 64-bit result reaches to the year 2262.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// Device and inode tell a folder from another one put at the same path; the times tell a change
// within the same folder. Equality compares all four.
folder_stamp stamp_of(const struct stat& st) {
  folder_stamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.modified_ns = nanoseconds_of(st.st_mtim);
  stamp.changed_ns = nanoseconds_of(st.st_ctim);
  return stamp;
}

// Sets type, read_only, size and modified from the stat. It leaves hidden alone and sets system
// just for things that are neither file nor folder, so the caller decides about names and DOS
// attributes.
void fill_from_stat(const struct stat& st, entry_info& info) {
  if (S_ISREG(st.st_mode)) {
    info.type = entry_type::file;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = entry_type::directory;
  } else {
    info.type = entry_type::other;
    info.system = true;
  }
  // Only the owner's write bit counts, whoever runs the process: mode 0555 is read-only, 0644 is
  // not.
  info.read_only = (st.st_mode & S_IWUSR) == 0;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace

namespace {

// Appends the entries of an already open folder and leaves closing it to the caller. On an error
// midway the entries read so far stay in the vector, so a caller must look at the status before
// using them.
access list_open_folder(DIR* dir, std::vector<entry_info>& entries) {
  const int dir_fd = dirfd(dir);
  int error = 0;
  for (;;) {
    // readdir returns nullptr both at the end and on an error, and errno alone tells them apart.
    // It is cleared each time round because the stat and attribute calls below may have set it.
    errno = 0;
    const dirent* item = readdir(dir);
    if (item == nullptr) {
      error = errno;
      break;
    }
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    entry_info info;
    info.name = name;
    if (item->d_type == DT_REG || item->d_type == DT_DIR) {
      info.type = item->d_type == DT_REG ? entry_type::file : entry_type::directory;
    } else if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
      // Followed when it is looked at (a folder like /usr/bin holds hundreds).
      info.type = entry_type::file;
      // The file type above is a placeholder: a link, or an entry whose file system reports no
      // type, may turn out to be a folder. Anything that depends on the type must first have it
      // settled by a stat.
      info.type_known = false;
    } else {
      struct stat st {};
      count(counters.entry_stats);
      // Flags of 0 follow a link, and the name is looked up relative to the open folder, so no
      // full path is built.
      if (fstatat(dir_fd, name, &st, 0) != 0) continue;  // dangling link or gone meanwhile
      fill_from_stat(st, info);
      read_dos_attributes_at(dir_fd, name, info);
      info.details = true;
    }
    // The Unix habit of hiding dot names becomes the DOS hidden flag. It is set here because the
    // later detail reads do not look at the name.
    if (name[0] == '.') info.hidden = true;
    entries.push_back(std::move(info));
  }
  return error == 0 ? access::ok : access_of_errno(error);
}

// Does the work of both public overloads; a null stamp means none is wanted. The vector is emptied
// before the open, so a failed listing does not leave a former folder's entries behind.
access list_folder(const std::string& path, std::vector<entry_info>& entries, folder_stamp* stamp) {
  entries.clear();
  count(counters.folder_listings);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return access_of_errno(errno);
  if (stamp != nullptr) {
    struct stat st {};
    // Taken through the open folder, so stamp and entries belong to the same folder even if the
    // path is renamed or replaced between the two.
    if (fstat(dirfd(dir), &st) != 0) {
      // Saved first, since closedir may change errno.
      const int error = errno;
      closedir(dir);
      return access_of_errno(error);
    }
    *stamp = stamp_of(st);
  }
  const access status = list_open_folder(dir, entries);
  closedir(dir);
  return status;
}

}  // namespace

access list_folder(const std::string& path, std::vector<entry_info>& entries) {
  return list_folder(path, entries, nullptr);
}

access list_folder(const std::string& path, std::vector<entry_info>& entries, folder_stamp& stamp) {
  return list_folder(path, entries, &stamp);
}

// Lets a caller check a kept listing with one stat instead of reading the folder again. The stamp
// is written only on success, so a failed call leaves the caller's copy as it was.
access read_folder_stamp(const std::string& path, folder_stamp& stamp) {
  count(counters.folder_stamps);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return access_of_errno(errno);
  if (!S_ISDIR(st.st_mode)) return access::not_found;
  stamp = stamp_of(st);
  return access::ok;
}

access read_file_stamp(const std::string& path, folder_stamp& stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return access_of_errno(errno);
  if (!S_ISREG(st.st_mode)) return access::not_found;
  stamp = stamp_of(st);
  return access::ok;
}

std::optional<native_handle> open_folder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return handle_of(fd);
}

// Meant for an entry from list_folder: a hidden flag set there for a dot name is carried over, and
// the DOS attribute may add to it. On failure info is untouched and details stays as it was. A
// link is followed, so type and size become those of its target.
access read_details_at(native_handle folder, const std::string& name, entry_info& info) {
  const int dir_fd = descriptor_of(folder);
  struct stat st {};
  count(counters.entry_stats);
  if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) return access_of_errno(errno);
  const bool hidden = info.hidden;
  fill_from_stat(st, info);
  info.hidden = hidden;
  read_dos_attributes_at(dir_fd, name.c_str(), info);
  info.details = true;
  return access::ok;
}

call_counts calls_so_far() {
  call_counts now;
  now.folder_listings = counters.folder_listings.load(std::memory_order_relaxed);
  now.folder_stamps = counters.folder_stamps.load(std::memory_order_relaxed);
  now.entry_stats = counters.entry_stats.load(std::memory_order_relaxed);
  now.attribute_reads = counters.attribute_reads.load(std::memory_order_relaxed);
  return now;
}

// Gives the same result as read_details_at by full path, for a caller that has no folder open;
// with many entries of one folder the other form saves walking the path each time.
access read_details(const std::string& path, entry_info& info) {
  struct stat st {};
  count(counters.entry_stats);
  if (stat(path.c_str(), &st) != 0) return access_of_errno(errno);
  const bool hidden = info.hidden;
  fill_from_stat(st, info);
  info.hidden = hidden;
  read_dos_attributes(path, info);
  info.details = true;
  return access::ok;
}

// Leaves the DOS attributes unread and details unset, and is not counted, so it suits a quick
// question about type, size or time.
access stat_path(const std::string& path, entry_info& info) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return access_of_errno(errno);
  fill_from_stat(st, info);
  return access::ok;
}

access probe_root(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return access::not_ready;
  // The stat proves that the folder exists, not that it may be read; opening it does. Each failure
  // is reported as not_ready, so a missing root and a forbidden one look alike.
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return access::not_ready;
  closedir(dir);
  return access::ok;
}

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool remove_file(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  // unlink asks for write permission on the folder and not on the file, so the system would delete
  // a read-only file without complaint. A link is exempt: it is removed itself and its target's
  // mode does not matter.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return false;  // read-only, as DOS refuses it
  return unlink(path.c_str()) == 0;
}

bool rename_path(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool discard_file(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return !S_ISDIR(st.st_mode) && unlink(path.c_str()) == 0;
}

bool copy_file(const std::string& from, const std::string& to) {
  open_failure why = open_failure::none;
  const int in = open_regular(from, O_RDONLY | O_CLOEXEC, why);
  if (in < 0) return false;
  // O_EXCL makes an existing entry, even a dangling link, fail the open, which is what keeps the
  // copy from replacing something.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!write_descriptor(out, buffer, static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  close(in);
  // The close comes first in the expression so that it happens even after a failed write. Its
  // result counts because some file systems report a write error only then.
  ok = close(out) == 0 && ok;
  // No half copy is left behind. The file is surely this call's own, since the exclusive open
  // above made it.
  if (!ok) unlink(to.c_str());
  return ok;
}

namespace {

// Makes a new name in a folder last through a crash.
void sync_folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/srv/a.txt" gives "/srv".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

namespace {
volatile sig_atomic_t interrupt_seen = 0;
void note_interrupt(int) { interrupt_seen = 1; }
// Set once the program answers interrupts itself: the tools it starts
// then leave Ctrl-C to it, so the check under way finishes.
std::atomic<bool> interrupts_caught{false};
}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  interrupts_caught = true;
}

bool interrupt_requested() { return interrupt_seen != 0; }

namespace {

move_step failed_step(int error) { return {move_outcome::failed, std::strerror(error)}; }

// A synced copy under a new name: for a move across file systems, or onto
// one that keeps no second links.
move_step stage_copy(const std::string& from, const std::string& staged) {
  if (!copy_file(from, staged)) return errno == EEXIST ? move_step{move_outcome::taken, {}} : failed_step(errno);
  const int copy = open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool synced = copy >= 0 && fsync(copy) == 0;
  const int error = errno;
  if (copy >= 0) close(copy);
  if (!synced) {
    unlink(staged.c_str());
    return failed_step(error);
  }
  return {move_outcome::moved, {}};
}

}  // namespace

move_step stage_file(const std::string& from, const std::string& staged) {
  struct stat source {};
  struct stat folder {};
  if (stat(from.c_str(), &source) != 0) return failed_step(errno);
  const std::size_t slash = staged.rfind('/');
  const std::string place = slash == std::string::npos ? "." : slash == 0 ? "/" : staged.substr(0, slash);
  if (stat(place.c_str(), &folder) != 0) return failed_step(errno);
  if (source.st_dev != folder.st_dev) {
    const move_step step = stage_copy(from, staged);
    if (step.outcome == move_outcome::moved) sync_folder_of(staged);
    return {step.outcome, step.error, true};
  }
  // One file system: the last step is one rename. An empty file under
  // the staged name shows that the folder takes new names.
  const int placeholder = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (placeholder < 0) return errno == EEXIST ? move_step{move_outcome::taken, {}} : failed_step(errno);
  close(placeholder);
  sync_folder_of(staged);
  return {move_outcome::moved, {}, false};
}

namespace {

// The original removed once its copy has its name; kept, and the copy
// removed again, when it cannot be.
move_step remove_original(const std::string& from, const std::string& to) {
  if (unlink(from.c_str()) != 0 && errno != ENOENT) {
    const move_step failed = failed_step(errno);
    unlink(to.c_str());
    sync_folder_of(to);
    return failed;
  }
  sync_folder_of(from);
  return {move_outcome::moved, {}};
}

move_step rename_new(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {move_outcome::moved, {}};
  if (errno == EEXIST) return {move_outcome::taken, {}};
  // No no-replace rename here: a second link, then the first name goes,
  // which never replaces an entry either.
  if (errno != EINVAL && errno != ENOSYS) return failed_step(errno);
  if (link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? move_step{move_outcome::taken, {}} : failed_step(errno);
  unlink(from.c_str());
  return {move_outcome::moved, {}};
}

}  // namespace

move_step finish_move(const std::string& from, const std::string& staged, const std::string& to, bool staged_copy) {
  struct stat st {};
  move_step step{move_outcome::moved, {}};
  if (staged_copy) {
    if (lstat(staged.c_str(), &st) == 0) step = rename_new(staged, to);
    if (step.outcome != move_outcome::moved) return step;
    sync_folder_of(to);
    step = remove_original(from, to);
  } else {
    step = rename_new(from, to);
    if (step.outcome != move_outcome::moved) return step;
    unlink(staged.c_str());
    sync_folder_of(to);
    sync_folder_of(from);
  }
  if (step.outcome == move_outcome::moved && lstat(from.c_str(), &st) == 0)
    return {move_outcome::failed, "it is still on the board"};
  return step;
}

std::string current_folder() {
  char buffer[PATH_MAX];
  // getcwd fails when the current folder has been deleted, for instance; the root then stands in,
  // so callers always get an absolute path.
  if (getcwd(buffer, sizeof buffer) == nullptr) return root_folder();
  return buffer;
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // A copy, because the C library's text may change or vanish when the environment is modified.
  return std::string(value);
}

std::vector<std::string> environment_block() {
  std::vector<std::string> block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) block.emplace_back(*entry);
  return block;
}

std::optional<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool change_folder(const std::string& path) { return chdir(path.c_str()) == 0; }

// Joins by text alone: "x/../y" in "/home/u" becomes "/home/u/x/../y", dots included. Use
// real_path where two spellings of one place must compare equal.
std::string absolute_path(const std::string& path) {
  return is_absolute_path(path) ? path : join_path(current_folder(), path);
}

std::optional<native_handle> lock_folder(const std::string& path, const std::function<void()>& waiting) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A first try without waiting shows whether someone else holds the lock, so that waiting can
  // tell the user before the call below blocks.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && waiting) waiting();
    while (flock(fd, LOCK_EX) != 0) {
      // A signal only interrupts the wait, which then starts again; any other error gives up and
      // closes the folder.
      if (errno != EINTR) {
        close(fd);
        return std::nullopt;
      }
    }
  }
  return handle_of(fd);
}

// ---- Host paths: one tree from '/', components separated by '/'.

std::string root_folder() { return std::string(1, separator); }

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == separator; }

// "/usr//bin/" gives "usr" and "bin": the empty stretches before, between and after the separators
// fail the end > start test. The leading separator leaves no trace, so "/usr" and "usr" split
// alike. "." and ".." are kept as ordinary components.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(separator, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path(folder);
  if (name.empty()) return path;
  // Avoids a doubled separator below the root: "/" and "bin" give "/bin", "/usr" and "bin" give
  // "/usr/bin".
  if (path.back() != separator) path.push_back(separator);
  path += name;
  return path;
}

std::string join_path(std::string_view root, const std::vector<std::string>& components) {
  std::string path = root.empty() ? root_folder() : std::string(root);
  // Each step goes through the two-text form, so an empty component adds nothing.
  for (const auto& part : components) path = join_path(path, part);
  return path;
}

bool is_within(std::string_view path, std::string_view root) {
  // The root needs its own case, since the test below would look at the character after it: in
  // "/usr" that is 'u', not a separator.
  if (root.size() == 1 && root.front() == separator) return is_absolute_path(path);
  // The character after the prefix must be a separator, or "/srv/dos" would count as lying within
  // "/srv/do", where position 7 holds 's'. The root must come without a trailing separator for
  // this to work, except for "/" itself.
  return path.size() >= root.size() && path.substr(0, root.size()) == root &&
         (path.size() == root.size() || path[root.size()] == separator);
}

std::vector<std::string> components_below(std::string_view path, std::string_view root) {
  // Cuts by length without comparing, so the caller must have asked is_within first: "/srv/dos/a"
  // below "/srv" leaves "/dos/a", hence "dos" and "a". The min keeps substr from throwing when the
  // path is shorter than the root.
  return split_path(path.substr(std::min(root.size(), path.size())));
}

std::string parent_folder(std::string_view path) {
  const std::size_t last = path.rfind(separator);
  if (last == std::string_view::npos) return ".";
  // "/a" would otherwise give an empty text rather than the root. A trailing separator counts as
  // the end of a folder: "/srv/a/" gives "/srv/a".
  return last == 0 ? root_folder() : std::string(path.substr(0, last));
}

std::string last_component(std::string_view path) {
  const std::size_t last = path.rfind(separator);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == separator) path.remove_suffix(1);
  return std::string(path);
}

std::string null_device() { return "/dev/null"; }

std::string default_signature_folder() { return "/var/lib/clamav"; }

std::string executable_folder() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the length is carried into the view below. When the link
  // cannot be read, the current folder stands in.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  return parent_folder(std::string_view(buffer, static_cast<std::size_t>(length)));
}

// libclamav is built into SCAN here.
std::string default_clamd_address() { return {}; }

std::array<std::string, 26> default_drive_roots() {
  std::array<std::string, 26> drives;
  // 'C' - 'A' is 2, the third place; the other 25 stay empty, which means not mapped.
  drives['C' - 'A'] = root_folder();
  return drives;
}

bool tools_before_search_list() { return false; }

std::optional<std::string> long_name(const std::string&, std::string_view) { return std::nullopt; }

bool is_host_shell(std::string_view) { return false; }

std::optional<file_handle> open_file(const std::string& path, open_kind kind) {
  open_failure why = open_failure::none;
  return open_file(path, kind, why);
}

std::optional<file_handle> open_file(const std::string& path, open_kind kind, open_failure& why) {
  // O_CLOEXEC on each kind keeps these files out of the programs started later.
  int flags = O_CLOEXEC;
  switch (kind) {
    case open_kind::read: flags |= O_RDONLY; break;
    case open_kind::write_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case open_kind::write_append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case open_kind::read_write: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    // Without O_APPEND the position starts at 0 and writes go wherever it stands, so the caller
    // has to seek to the end before appending. Existing contents are kept.
    case open_kind::read_append: flags |= O_RDWR | O_CREAT; break;
    case open_kind::create_exclusive: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case open_kind::append_regular: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; break;
  }
  // These two promise a regular file. The kinds below accept devices as well, so output can go to
  // the null device.
  if (kind == open_kind::read || kind == open_kind::append_regular) {
    const int fd = open_regular(path, flags, why);
    if (fd < 0) return std::nullopt;
    return handle_of(fd);
  }
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    why = failure_of(errno);
    return std::nullopt;
  }
  // O_CREAT with O_EXCL made a regular file, or failed: nothing to check
  // (an unpacker makes thousands).
  if (kind == open_kind::create_exclusive) {
    why = open_failure::none;
    return handle_of(fd);
  }
  struct stat st {};
  // Only folders are turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    why = open_failure::not_regular;
    return std::nullopt;
  }
  why = open_failure::none;
  return handle_of(fd);
}

std::FILE* stream_of(file_handle file, const char* mode) {
  // The mode must agree with how the file was opened, or fdopen fails. A "w" mode does not empty
  // the file here; that is up to the open.
  std::FILE* stream = fdopen(descriptor_of(file), mode);
  if (stream == nullptr) close(descriptor_of(file));
  return stream;
}

int stream_descriptor(std::FILE* stream) { return fileno(stream); }

// Returns 0 at the end of the file and may return less than asked before it, so a caller that
// needs a full buffer has to call again.
long read_file(file_handle file, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor_of(file), buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

bool write_file(file_handle file, const void* data, std::size_t size) {
  return write_descriptor(descriptor_of(file), data, size);
}

bool seek_file(file_handle file, std::int64_t offset, bool from_end) {
  // A position before the start fails, while one past the end is accepted; with from_end a
  // negative offset counts back from the end.
  return lseek(descriptor_of(file), static_cast<off_t>(offset), from_end ? SEEK_END : SEEK_SET) >= 0;
}

std::int64_t file_size(file_handle file) {
  struct stat st {};
  if (fstat(descriptor_of(file), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// Gives -1 where there is no position, as on a pipe.
std::int64_t tell_file(file_handle file) { return static_cast<std::int64_t>(lseek(descriptor_of(file), 0, SEEK_CUR)); }

bool truncate_file(file_handle file, std::int64_t size) { return ftruncate(descriptor_of(file), static_cast<off_t>(size)) == 0; }

namespace {

file_identity identity_of(const struct stat& st) {
  file_identity identity;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.modified_ns = nanoseconds_of(st.st_mtim);
  identity.changed_ns = nanoseconds_of(st.st_ctim);
  return identity;
}

}  // namespace

bool read_open_identity(file_handle file, file_identity& identity) {
  struct stat st {};
  if (fstat(descriptor_of(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = identity_of(st);
  return true;
}

access read_path_identity(const std::string& path, file_identity& identity) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return access_of_errno(errno);
  if (!S_ISREG(st.st_mode)) return access::not_found;
  identity = identity_of(st);
  return access::ok;
}

bool sync_file(file_handle file) { return fsync(descriptor_of(file)) == 0; }

bool close_file(file_handle file) { return close(descriptor_of(file)) == 0; }

native_handle standard_output() { return handle_of(STDOUT_FILENO); }

bool is_terminal(native_handle handle) { return isatty(descriptor_of(handle)) == 1; }

bool terminal_shows_utf8(bool utf8_locale) { return utf8_locale; }

bool write_terminal(native_handle handle, std::string_view text) { return write_file(handle, text.data(), text.size()); }

namespace {

// Everything the child needs, made before vfork: the child shares the
// parent's memory until it executes, so it must not allocate.
struct child_plan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* path = nullptr;
  const char* input = nullptr;
  const char* output = nullptr;  // nullptr: inherited
  int output_flags = 0;
  int error_pipe = -1;
  pid_t parent = 0;
  bool own_group = false;    // a process group of its own
  bool own_session = false;  // a session (and group) of its own: no terminal to read or stop on
  bool ignore_interrupts = false;  // Ctrl-C at the terminal is the parent's to answer
  bool output_errors = false;  // standard error goes to output too
};

std::vector<char*> pointer_array(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  // The cast is needed because execve takes pointers to non-const text, though it does not write
  // through them. The null at the end marks where the array stops.
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the vforked child: system calls only. The parent learns of a failure
// through the close-on-exec pipe.
[[noreturn]] void exec_child(const child_plan& plan) {
  // A tool must die with the run that started it, never write on alone.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan.parent) _exit(127);
  if (plan.own_session) {
    setsid();
  } else if (plan.own_group) {
    setpgid(0, 0);
  }
  // A guard blocks the signals it waits for; the program starts with none
  // blocked, as a program is started anywhere else.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, nullptr);
  sigaction(SIGXFSZ, &default_action, nullptr);
  if (plan.ignore_interrupts) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
  }
  int error = 0;
  const int input = open(plan.input, O_RDONLY);
  if (input < 0 || dup2(input, 0) < 0) error = errno;
  if (input > 0) close(input);
  if (error == 0 && plan.output != nullptr) {
    const int output = open(plan.output, plan.output_flags, 0666);
    if (output < 0 || dup2(output, 1) < 0) error = errno;
    if (error == 0 && plan.output_errors && dup2(output, 2) < 0) error = errno;
    if (output > 2 || (output == 2 && !plan.output_errors)) close(output);
  }
  if (error == 0) {
    execve(plan.path, plan.argv.data(), plan.envp.data());
    error = errno;
  }
  (void)!write(plan.error_pipe, &error, sizeof error);
  _exit(127);
}

// vfork: the parent may be a large process, and copying its page tables for
// every tool started (a fork) costs more than the tool itself.
pid_t start_child(const child_plan& plan) {
  const pid_t child = vfork();
  // exec_child must not return, since the parent goes on using this very stack frame once the
  // child has executed or exited.
  if (child == 0) exec_child(plan);
  return child;
}

// A child started and its exec's outcome known: a failed exec sends its
// errno through a close-on-exec pipe, which a program that runs closes
// without a word.
struct started_child {
  pid_t pid = -1;        // -1: none started
  bool exec_failed = false;
  int exec_error = 0;
};

started_child start_and_confirm(child_plan& plan) {
  started_child started;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return started;
  plan.error_pipe = pipe_fds[1];
  plan.parent = getpid();
  started.pid = start_child(plan);
  // The parent's copy of the write end has to go before the read below, or the read would never
  // see the end of the pipe and would wait forever.
  close(pipe_fds[1]);
  if (started.pid < 0) {
    close(pipe_fds[0]);
    return started;
  }
  long got = 0;
  do {
    got = read(pipe_fds[0], &started.exec_error, sizeof started.exec_error);
  } while (got < 0 && errno == EINTR);
  close(pipe_fds[0]);
  // A full errno arrived, so the exec or a redirection before it failed. When the program runs,
  // its end of the pipe closes and read returns 0. A failed child still has to be waited for by
  // the caller.
  started.exec_failed = got == static_cast<long>(sizeof started.exec_error);
  return started;
}

spawn_outcome failed_exec_outcome(int exec_error) {
  return exec_error == ENOENT || exec_error == ENOTDIR ? spawn_outcome::not_found : spawn_outcome::not_started;
}

// A child whose output and errors go to a log made anew (never through a
// link); `input` (a path) must outlive the plan.
child_plan logged_child(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& log_path,
                        const std::string& input) {
  child_plan plan;
  plan.argv = pointer_array(arguments);
  plan.envp = pointer_array(environment);
  plan.path = path.c_str();
  plan.input = input.c_str();
  plan.output = log_path.c_str();
  plan.output_flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  plan.output_errors = true;
  return plan;
}

}  // namespace

namespace {

// A child with the standard handles `io` asks for; `input` (a path) must
// outlive the plan.
child_plan waited_child(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const spawn_io& io, const std::string& input) {
  child_plan plan;
  plan.argv = pointer_array(arguments);
  plan.envp = pointer_array(environment);
  plan.path = path.c_str();
  plan.input = input.c_str();
  if (!io.output.empty()) plan.output = io.output.c_str();
  plan.output_flags = O_WRONLY | O_CREAT | (io.append_output ? O_APPEND : O_TRUNC);
  plan.ignore_interrupts = interrupts_caught;
  return plan;
}

}  // namespace

spawn_outcome spawn_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const spawn_io& io, int& exit_code) {
  exit_code = 0;
  const std::string input = io.input.empty() ? null_device() : io.input;
  child_plan plan = waited_child(path, arguments, environment, io, input);
  const started_child started = start_and_confirm(plan);
  if (started.pid < 0) return spawn_outcome::not_started;
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR) return spawn_outcome::not_started;
  }
  if (started.exec_failed) return failed_exec_outcome(started.exec_error);
  if (WIFSIGNALED(status)) return spawn_outcome::signalled;
  exit_code = WEXITSTATUS(status);
  return spawn_outcome::exited;
}

spawn_outcome start_program(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& log_path,
                            std::int64_t& id) {
  id = 0;
  const std::string input = null_device();
  child_plan plan = logged_child(path, arguments, environment, log_path, input);
  plan.own_group = true;
  const started_child started = start_and_confirm(plan);
  if (started.pid < 0) return spawn_outcome::not_started;
  if (started.exec_failed) {
    while (waitpid(started.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failed_exec_outcome(started.exec_error);
  }
  id = started.pid;
  return spawn_outcome::exited;
}

namespace {

// The signals a guard answers for its program: the ones a board or a
// terminal sends to stop what runs.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the guarded child, taking the stop signals as they come (they
// are blocked, so none is lost between two looks) and passing the first
// on; a child that outlives its grace is killed.
int wait_guarded(pid_t child, int grace_ms, bool& interrupted) {
  sigset_t waited = stop_signals();
  sigaddset(&waited, SIGCHLD);
  std::int64_t forwarded_at = -1;
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) return status;
    if (got < 0 && errno != EINTR) return -1;
    const timespec step{0, 100 * 1000000L};
    siginfo_t info{};
    const int signal = sigtimedwait(&waited, &info, &step);
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
      interrupted = true;
      if (forwarded_at < 0) {
        kill(child, SIGTERM);
        forwarded_at = monotonic_ms();
      }
    }
    if (forwarded_at >= 0 && monotonic_ms() - forwarded_at > grace_ms) kill(child, SIGKILL);
  }
}

}  // namespace

spawn_outcome spawn_guarded(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& log_path, int grace_ms,
                            int& exit_code, bool& interrupted) {
  exit_code = 0;
  interrupted = false;
  // Blocked before the start: a signal that comes at any moment from now
  // on waits to be taken, and never ends this process.
  sigset_t blocked = stop_signals();
  sigaddset(&blocked, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  const std::string input = null_device();
  child_plan plan = logged_child(path, arguments, environment, log_path, input);
  const started_child started = start_and_confirm(plan);
  if (started.pid < 0) return spawn_outcome::not_started;
  const int status = wait_guarded(started.pid, grace_ms, interrupted);
  if (status < 0) return spawn_outcome::not_started;
  if (started.exec_failed) return failed_exec_outcome(started.exec_error);
  if (WIFSIGNALED(status)) return spawn_outcome::signalled;
  exit_code = WEXITSTATUS(status);
  return spawn_outcome::exited;
}

namespace {

// A pidfd turns readable when its process ends; -1 where the kernel has
// none (before Linux 5.3).
int open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether the child has ended. It is left unreaped, so its id and its
// group's stay its own until the group has been killed.
bool has_ended(pid_t child) {
  siginfo_t info{};
  int got = 0;
  do {
    got = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (got < 0 && errno == EINTR);
  return got < 0 || info.si_pid == child;
}

// Waits up to limit_ms for the child to end; false when it still runs.
// Without a pidfd the end is looked for every 10 ms.
bool wait_for_end(pid_t child, int limit_ms) {
  const std::int64_t deadline = monotonic_ms() + std::max(limit_ms, 0);
  const int handle = open_process_handle(child);
  bool ended = false;
  for (;;) {
    ended = has_ended(child);
    const std::int64_t left = deadline - monotonic_ms();
    if (ended || left <= 0) break;
    if (handle >= 0) {
      pollfd watch{handle, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(left));
    } else {
      pause_ms(static_cast<int>(std::min<std::int64_t>(left, 10)));
    }
  }
  if (handle >= 0) close(handle);
  return ended;
}

// Kills the group a child leads, before the child is reaped: the group's
// id cannot have gone to another process yet. Once more when the child is
// gone, for a member it was starting as the first kill came.
void end_group(pid_t leader) {
  kill(-leader, SIGKILL);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  kill(-leader, SIGKILL);
}

}  // namespace

spawn_outcome spawn_and_wait_limited(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment, const spawn_io& io, int limit_ms,
                                     int& exit_code, bool& timed_out) {
  exit_code = 0;
  timed_out = false;
  const std::string input = io.input.empty() ? null_device() : io.input;
  child_plan plan = waited_child(path, arguments, environment, io, input);
  plan.own_session = true;
  const started_child started = start_and_confirm(plan);
  if (started.pid < 0) return spawn_outcome::not_started;
  if (!started.exec_failed) {
    timed_out = !wait_for_end(started.pid, limit_ms);
    end_group(started.pid);
  }
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR) return spawn_outcome::not_started;
  }
  if (started.exec_failed) return failed_exec_outcome(started.exec_error);
  if (timed_out || WIFSIGNALED(status)) return spawn_outcome::signalled;
  exit_code = WEXITSTATUS(status);
  return spawn_outcome::exited;
}

std::string executable_path() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No no-replace rename here: a second link, then the first name goes.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

bool background_programs_available() { return true; }

// waitpid with WNOHANG gives 0 while the child runs. Its pid means it has just ended and is now
// reaped, and an error means it is no longer a child, so both count as not running. After a false
// result the id must not be used again, as the system may give it to another process.
bool program_running(std::int64_t id) {
  if (id <= 0) return false;
  int status = 0;
  pid_t got = 0;
  do {
    got = waitpid(static_cast<pid_t>(id), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

void stop_program(std::int64_t id, int grace_ms) {
  // A true answer also means the child is not reaped yet, so its pid cannot have passed to another
  // process before the signals below.
  if (!program_running(id)) return;
  const auto child = static_cast<pid_t>(id);
  kill(child, SIGTERM);
  constexpr int step_ms = 10;
  // A grace of 50 ms gives up to five polls, 10 ms apart. With 0 the kill follows SIGTERM at once.
  for (int waited = 0; waited < grace_ms; waited += step_ms) {
    if (!program_running(id)) return;
    pause_ms(step_ms);
  }
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void pause_ms(int milliseconds) {
  // 1500 ms become 1 s and 500,000,000 ns, as nanosleep refuses a nanosecond part of a full second
  // or more. An interrupted sleep leaves the rest in left, and the loop sleeps on for just that.
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::int64_t process_id() { return getpid(); }

namespace {

// A small file of /proc, whole; nothing when it cannot be opened.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  while (text.size() < 65536) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// The fields of /proc/PID/stat after the command name, which is in
// parentheses and may hold spaces and parentheses of its own.
std::vector<std::string> stat_fields_after_name(const std::string& stat) {
  std::vector<std::string> fields;
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return fields;
  std::size_t at = name_end + 1;
  while (at < stat.size()) {
    while (at < stat.size() && (stat[at] == ' ' || stat[at] == '\n')) ++at;
    const std::size_t end = stat.find_first_of(" \n", at);
    const std::size_t stop = end == std::string::npos ? stat.size() : end;
    if (stop > at) fields.push_back(stat.substr(at, stop - at));
    at = stop;
  }
  return fields;
}

}  // namespace

// On Linux the start is the boot's id and the process's start in clock
// ticks since that boot: an id given again, or given again after a reboot,
// has another.
std::optional<std::string> process_start(std::int64_t id) {
  if (id <= 0 || id > INT_MAX) return std::nullopt;
  const std::optional<std::string> stat = read_proc_file("/proc/" + std::to_string(id) + "/stat");
  if (!stat) {
    // No /proc, or one that hides other users' processes: the signal test
    // alone, which tells nothing of the start.
    if (kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return std::nullopt;
    return std::string();
  }
  const std::vector<std::string> fields = stat_fields_after_name(*stat);
  // The state first (Z and X: ended, not yet reaped), the start 20th.
  if (!fields.empty() && (fields[0] == "Z" || fields[0] == "X")) return std::nullopt;
  if (fields.size() < 20) return std::string();
  std::string boot = read_proc_file("/proc/sys/kernel/random/boot_id").value_or(std::string());
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == '\r')) boot.pop_back();
  return boot + "/" + fields[19];
}

std::string machine_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name, strnlen(name, sizeof name - 1));
}

std::optional<std::string> make_temp_folder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, since its meaning would shift with the current folder.
  std::string pattern = (base != nullptr && *base == '/') ? base : "/tmp";
  if (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/" + prefix + "XXXXXX";
  // mkdtemp writes the unique tail over the six X's, so it needs a text it may change. With
  // "/var/tmp/" and prefix "run-" the pattern is "/var/tmp/run-XXXXXX". The folder is made with
  // mode 0700.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

namespace {

// FTW_DP marks a folder whose contents have been visited. A non-zero result stops the walk, so the
// first failure leaves the rest of the tree in place.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

}  // namespace

bool remove_tree(const std::string& path) {
  constexpr int open_folders = 8;
  // FTW_DEPTH visits contents before their folder, which rmdir needs to find it empty; FTW_PHYS
  // reports links instead of following them. The limit of 8 bounds the descriptors held, not the
  // depth of the tree.
  return nftw(path.c_str(), remove_entry, open_folders, FTW_DEPTH | FTW_PHYS) == 0;
}

// The target is stored as text and need not exist; a relative one is later read from the link's
// own folder.
bool link_file(const std::string& target, const std::string& link) { return symlink(target.c_str(), link.c_str()) == 0; }

}  // namespace krondell::host

// ---- Folder watches: inotify.

namespace krondell {

struct folder_watch::state {
  int fd = -1;
  std::unordered_map<int, std::string> folders;  // by watch descriptor
  ~state() {
    if (fd >= 0) close(fd);
  }
};

namespace {

// Writes, closes, arrivals, new names, departures, and the folder itself
// going; a folder that is a link is watched as what it names.
constexpr std::uint32_t watched_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::optional<folder_change::kind> change_of(std::uint32_t mask) {
  using kind = folder_change::kind;
  if ((mask & IN_Q_OVERFLOW) != 0) return kind::lost;
  if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) return kind::folder_gone;
  if ((mask & IN_ISDIR) != 0) return std::nullopt;
  if ((mask & IN_CLOSE_WRITE) != 0) return kind::closed;
  if ((mask & IN_MOVED_TO) != 0) return kind::arrived;
  if ((mask & IN_MODIFY) != 0) return kind::written;
  if ((mask & IN_CREATE) != 0) return kind::created;
  if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) return kind::removed;
  return std::nullopt;
}

// The events one read gave, as changes.
void take_events(const folder_watch::state& watch, const char* bytes, std::size_t size,
                 std::vector<folder_change>& changes) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
    inotify_event event{};
    std::memcpy(&event, bytes + at, sizeof event);
    const std::size_t whole = sizeof(inotify_event) + event.len;
    if (at + whole > size) break;
    const std::optional<folder_change::kind> what = change_of(event.mask);
    const auto folder = watch.folders.find(event.wd);
    if (what && (folder != watch.folders.end() || *what == folder_change::kind::lost)) {
      folder_change change;
      change.what = *what;
      if (folder != watch.folders.end()) change.folder = folder->second;
      if (event.len > 0)
        change.name.assign(bytes + at + sizeof(inotify_event), strnlen(bytes + at + sizeof(inotify_event), event.len));
      changes.push_back(std::move(change));
    }
    at += whole;
  }
}

}  // namespace

std::unique_ptr<folder_watch> folder_watch::start(const std::vector<std::string>& folders, std::string& why) {
  auto watch = std::make_unique<state>();
  watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->fd < 0) {
    why = std::string("inotify: ") + std::strerror(errno);
    return nullptr;
  }
  for (const std::string& folder : folders) {
    const int descriptor = inotify_add_watch(watch->fd, folder.c_str(), watched_events);
    if (descriptor < 0) {
      why = folder + ": " + std::strerror(errno);
      return nullptr;
    }
    watch->folders[descriptor] = folder;
  }
  return std::make_unique<folder_watch>(std::move(watch));
}

bool folder_watch::reports_closes() {
  return true;
}

bool folder_watch::open_for_writing(const std::string&) {
  return false;
}

folder_watch::folder_watch(std::unique_ptr<state> held) : state_(std::move(held)) {}

folder_watch::~folder_watch() = default;

bool folder_watch::wait(int timeout_ms, std::vector<folder_change>& changes) {
  pollfd ready{state_->fd, POLLIN, 0};
  // A signal ends the wait (EINTR): the caller looks at its request.
  if (poll(&ready, 1, timeout_ms) < 0) return errno == EINTR;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t got = read(state_->fd, buffer, sizeof buffer);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return true;
    take_events(*state_, buffer, static_cast<std::size_t>(got), changes);
  }
}

// POSIX hands a program its arguments as the caller's bytes.
std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

std::optional<std::string> program_command_line() { return std::nullopt; }

}  // namespace krondell

// ---- Stream sockets.

namespace krondell {
namespace {

using host::native_handle_access;

// 0 seconds means no limit at all. The result is not looked at, so a refused option leaves the
// socket waiting as before.
void set_socket_timeout(int fd, int option, int seconds) {
  timeval limit{};
  limit.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

// What errno says when a socket's timeout ran out: EAGAIN for a send or
// receive, EINPROGRESS for a TCP connect, EAGAIN for a local one whose
// listener has its queue full.
bool is_timeout(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

}  // namespace

// One byte is left for the terminator: where sun_path holds 108 bytes, the limit is 107.
std::size_t stream_socket::local_path_limit() { return sizeof(sockaddr_un{}.sun_path) - 1; }

std::unique_ptr<stream_socket> stream_socket::connect_local(const std::string& path, int timeout_s,
                                                            socket_failure& failure, std::string& error) {
  failure = socket_failure::none;
  error.clear();
  if (path.size() > local_path_limit()) {
    failure = socket_failure::unreachable;
    error = std::strerror(ENAMETOOLONG);
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = socket_failure::no_socket;
    error = std::strerror(errno);
    return nullptr;
  }
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::memcpy(target.sun_path, path.data(), path.size());
  set_socket_timeout(fd, SO_SNDTIMEO, timeout_s);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    failure = is_timeout(errno) ? socket_failure::timed_out : socket_failure::unreachable;
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<stream_socket>(native_handle_access::of(fd));
}

std::unique_ptr<stream_socket> stream_socket::connect_tcp(const std::string& host, const std::string& port,
                                                          int timeout_s, socket_failure& failure, std::string& error) {
  failure = socket_failure::none;
  error.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (looked_up != 0) {
    failure = socket_failure::lookup;
    error = ::gai_strerror(looked_up);
    return nullptr;
  }
  // An address that gives no socket leaves no text: only a refused
  // connection says why.
  int fd = -1;
  failure = socket_failure::unreachable;
  for (const addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
    fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    set_socket_timeout(fd, SO_SNDTIMEO, timeout_s);
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      failure = is_timeout(errno) ? socket_failure::timed_out : socket_failure::unreachable;
      error = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return nullptr;
  failure = socket_failure::none;
  error.clear();
  return std::make_unique<stream_socket>(native_handle_access::of(fd));
}

stream_socket::~stream_socket() {
  if (handle_.valid()) ::close(native_handle_access::descriptor(handle_));
}

// Limits each single send or receive, not a whole exchange; a peer that sends a byte now and then
// can keep it going for longer.
void stream_socket::set_timeout(int seconds) {
  const int fd = native_handle_access::descriptor(handle_);
  set_socket_timeout(fd, SO_SNDTIMEO, seconds);
  set_socket_timeout(fd, SO_RCVTIMEO, seconds);
}

bool stream_socket::send_all(const void* data, std::size_t size) {
  const int fd = native_handle_access::descriptor(handle_);
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      timed_out_ = sent < 0 && is_timeout(errno);
      last_error_ = std::strerror(sent < 0 ? errno : EPIPE);
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool stream_socket::send_with_file(const void* data, std::size_t size, std::FILE* file) {
  const int fd = native_handle_access::descriptor(handle_);
  const int passed = file == nullptr ? -1 : fileno(file);
  if (passed < 0 || size == 0) {
    last_error_ = std::strerror(EBADF);
    return false;
  }
  iovec bytes{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    timed_out_ = is_timeout(errno);
    last_error_ = std::strerror(errno);
    return false;
  }
  // The descriptor went with the first byte; the rest, if any, follows plainly.
  const auto done = static_cast<std::size_t>(sent);
  return done == size || send_all(static_cast<const char*>(data) + done, size - done);
}

long stream_socket::receive(void* buffer, std::size_t size) {
  const int fd = native_handle_access::descriptor(handle_);
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, size, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      timed_out_ = is_timeout(errno);
      last_error_ = std::strerror(errno);
      return -1;
    }
  }
}

}  // namespace krondell

namespace krondell {

void* load_shared_library(const std::string& file_name, std::string& error) {
  // A name with no '/' is looked for where the loader looks, never in the
  // current folder.
  void* library = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : file_name + ": cannot be loaded";
  }
  return library;
}

library_function shared_library_function(void* library, const char* name) {
  void* address = library != nullptr ? dlsym(library, name) : nullptr;
  library_function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);  // POSIX: the address is the function's
  return function;
}

}  // namespace krondell
