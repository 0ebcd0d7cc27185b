/*
 * Copies files block by block and hashes each block once it is written, so a digest covers the
 * bytes that went into the copy. Both ways of copying share that loop: one takes DOS paths and
 * reports identity, digest and size, the other takes host paths and gives the copy its final name
 * only after its digest matches the caller's. Targets are created exclusively, so the clean-up
 * after a failure removes a file made by the same call. The identity lookups let a caller compare
 * a path with an earlier copy's source.
 */
#include "upload_copy.h"

#include "dos_names.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "host.h"
#include "digest.h"

namespace krondell {
namespace {

// Copies what the open source reads into the open target, hashing it.
// False on a read or write error.
bool copy_and_hash(host::file_handle in, host::file_handle out, sha256_hasher& hasher, std::uint64_t& size) {
  char buffer[65536];
  for (;;) {
    // A read may return less than the buffer holds: only the `got` bytes are written, hashed and
    // counted. Zero is the end of the file, a negative value an error.
    const long got = host::read_file(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return false;
    const auto count = static_cast<std::size_t>(got);
    if (!host::write_file(out, buffer, count)) return false;
    hasher.add(std::string_view(buffer, count));
    size += count;
  }
}

// The copy from an open source to a new file at a host path.
std::optional<taken_copy> copy_open_file(host::file_handle in, const std::string& target) {
  taken_copy copy;
  // Done before the target is created, so a failure here leaves nothing to remove.
  if (!host::read_open_identity(in, copy.source)) return std::nullopt;
  const auto out = host::open_file(target, host::open_kind::create_exclusive);
  if (!out) return std::nullopt;
  sha256_hasher hasher;
  const bool copied = copy_and_hash(in, *out, hasher, copy.size);
  // Closed even after a failed copy, so the handle is released before the file is removed; a
  // failed close counts as a failed copy.
  const bool closed = host::close_file(*out);
  if (!copied || !closed) {
    host::remove_file(target);
    return std::nullopt;
  }
  copy.sha256 = hex_digest(hasher.finish());
  return copy;
}

bool is_free(const std::string& path) {
  host::entry_info info;
  // Only a clear "not found" counts as free; any other answer, an error included, makes the caller
  // try another name.
  return host::stat_path(path, info) == host::access::not_found;
}

// The copy under its staged name, synced; false, and `why`, when it could
// not be made whole or is not of the bytes judged.
bool stage_copy_of(const std::string& from, const std::string& staged, std::string_view sha256, std::string& why) {
  const auto in = host::open_file(from, host::open_kind::read);
  if (!in) {
    why = "it could not be read";
    return false;
  }
  const auto out = host::open_file(staged, host::open_kind::create_exclusive);
  if (!out) {
    host::close_file(*in);
    why = "nothing can be put in " + host::parent_folder(staged);
    return false;
  }
  sha256_hasher hasher;
  std::uint64_t size = 0;
  // The sync is skipped when copying failed. It comes before the rename, so the final name never
  // stands for bytes not yet synced.
  const bool copied = copy_and_hash(*in, *out, hasher, size) && host::sync_file(*out);
  host::close_file(*in);
  // The close stands first in the test so that it runs even when `copied` is false.
  if (!host::close_file(*out) || !copied) {
    host::remove_file(staged);
    why = "it could not be copied into " + host::parent_folder(staged);
    return false;
  }
  // A comparison of text: `sha256` must be spelled exactly as hex_digest spells it.
  if (hex_digest(hasher.finish()) != sha256) {
    host::remove_file(staged);
    why = "it changed after it was checked";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> copy_into_folder(const std::string& from, const std::string& name, const std::string& folder,
                                            std::string_view sha256, std::string& why) {
  host::entry_info info;
  if (host::stat_path(folder, info) != host::access::ok || info.type != host::entry_type::directory) {
    why = folder + " is not a folder";
    return std::nullopt;
  }
  // For "A.ZIP" the names tried are "A.ZIP", "A.ZIP.1" and so on up to "A.ZIP.999"; one is passed
  // over when its ".moving" name is in use too.
  for (int number = 0; number < 1000; ++number) {
    const std::string to = host::join_path(folder, number == 0 ? name : name + "." + std::to_string(number));
    const std::string staged = to + ".moving";
    if (!is_free(to) || !is_free(staged)) continue;
    // A failed staging ends the search, with `why` already set: another name is tried only when a
    // name is the obstacle.
    if (!stage_copy_of(from, staged, sha256, why)) return std::nullopt;
    if (host::rename_no_replace(staged, to)) return to;
    host::remove_file(staged);  // the name was taken meanwhile: the next one
  }
  why = "every name for it in " + folder + " is taken";
  return std::nullopt;
}

std::optional<taken_copy> copy_through_one_handle(dos_system& dos, std::string_view from, std::string_view to) {
  const resolved_path source = resolve_dos_path(dos, from);
  if (source.status != resolve_status::found || (source.entry->attributes & attr::directory) != 0) return std::nullopt;
  const resolved_path target = resolve_dos_path(dos, to);
  if (target.status != resolve_status::missing) return std::nullopt;
  const auto in = host::open_file(source.host_path(), host::open_kind::read);
  if (!in) return std::nullopt;
  std::optional<taken_copy> copy = copy_open_file(*in, target.host_path());
  host::close_file(*in);
  // Forgotten whether or not the copy succeeded, so the next lookup in that folder does not rely
  // on a listing from before it.
  dos.listings().forget_folder(target.folder);
  return copy;
}

std::optional<file_identity> host_identity_now(const std::string& host_path) {
  file_identity identity;
  if (host::read_path_identity(host_path, identity) != host::access::ok) return std::nullopt;
  return identity;
}

std::optional<file_identity> identity_now(dos_system& dos, std::string_view path) {
  // Read afresh: the name is looked up in the folder as it is now.
  const resolved_path folder = resolve_dos_folder(dos, path);
  if (!folder.folder.empty()) dos.listings().forget_folder(folder.folder);
  std::string host_path;
  if (!dos_to_host_path(dos, path, host_path)) return std::nullopt;
  file_identity identity;
  if (host::read_path_identity(host_path, identity) != host::access::ok) return std::nullopt;
  return identity;
}

}  // namespace krondell
