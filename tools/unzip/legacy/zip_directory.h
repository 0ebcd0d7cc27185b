// A small ZIP central-directory reader: enough to hand the raw compressed
// bytes of an entry to the legacy decoders, which libarchive cannot do for
// methods it does not know.
//
// ZIP64 archives are read by their ZIP64 end record and the ZIP64 extra
// fields of their central headers.
//
// Self-extractors (a ZIP appended to a DOS program) are read whether or
// not their offsets were adjusted for the program in front: when the
// directory is not at its declared offset, every offset is shifted by the
// directory's actual position minus the declared one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "byte_stream.h"

namespace krondell {

/// Bytes at given offsets of an archive.
class random_access_input {
public:
  virtual ~random_access_input() = default;
  /// Reads exactly n bytes at offset; false if they are not all there.
  virtual bool read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) = 0;
  virtual std::uint64_t size() const = 0;
};

/// Over an open std::FILE (not owned). The size is taken when constructed.
class file_random_access_input : public random_access_input {
public:
  explicit file_random_access_input(std::FILE* file);
  bool read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) override;
  std::uint64_t size() const override { return size_; }

private:
  // The directory walk and each entry's header and data are many small
  // reads close together: they are served from one block read at a time.
  static constexpr std::size_t block_size = 64 * 1024;
  bool fill_block(std::uint64_t offset);

  std::FILE* file_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_offset_ = 0;
};

/// Over bytes in memory (not owned).
class memory_random_access_input : public random_access_input {
public:
  memory_random_access_input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) override;
  std::uint64_t size() const override { return size_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
};

enum class zip_status {
  ok,
  not_zip,           ///< no end-of-central-directory record
  corrupt,           ///< records or offsets that do not agree with the file
  too_many_entries,  ///< more entries than the caller's cap
  unsupported,       ///< a multi-disk archive
  read_error,        ///< the file could not be read
};

/// One central-directory entry. Offsets are positions in the file, shift
/// already applied.
struct zip_entry_info {
  std::string name;  ///< name bytes as stored (code page or UTF-8 per flags)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  ///< general-purpose bits; bit 0 = encrypted
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::size_t index = 0;  ///< position in the central directory
  bool zip64_extra = false;  ///< the central header holds a ZIP64 extra

  bool encrypted() const { return (flags & 0x0001U) != 0; }
};

/// What the records around the central directory say, beside its entries:
/// the places where readers that trust different fields part ways.
struct zip_directory_shape {
  std::uint64_t end_position = 0;     ///< where the end record starts
  std::uint64_t directory_start = 0;  ///< where the directory read starts
  std::uint64_t shift = 0;            ///< added to every stated offset
  std::size_t stated_entries = 0;     ///< the end record's entry count
  bool leftover = false;              ///< bytes in the directory that are no whole record
  /// A central directory at the stated offset and another one where the
  /// stated size puts it (just before the end record): both are read.
  bool second_directory = false;
  bool second_readable = false;
  std::vector<zip_entry_info> second;  ///< the other one's entries, its shift applied
  bool zip64 = false;                  ///< read by a ZIP64 end record
  /// The end record states values of its own (not 0xFFFF or 0xFFFFFFFF)
  /// that differ from the ZIP64 record's: a reader taking those reads the
  /// directory they state.
  bool end_records_differ = false;
  bool by_end_record_readable = false;
  std::vector<zip_entry_info> by_end_record;  ///< that reading's entries, up to its count
};

/// Reads the whole central directory. Fails with too_many_entries when the
/// archive declares more than max_entries entries, and with corrupt when
/// the records do not fill the directory's stated size as counted.
zip_status read_zip_directory(random_access_input& archive, std::size_t max_entries,
                              std::vector<zip_entry_info>& entries);

/// Reads the central directory record by record until its stated size
/// ends, whatever the end record counts; shape tells how the two disagree.
/// Fails with too_many_entries when either the count or the records found
/// pass max_entries.
zip_status read_zip_directory(random_access_input& archive, std::size_t max_entries,
                              std::vector<zip_entry_info>& entries, zip_directory_shape& shape);

/// Streams exactly the compressed bytes of one entry. Reads fail (failed()
/// turns true) if the archive cannot be read.
class zip_entry_stream : public byte_input {
public:
  std::size_t read(std::uint8_t* buffer, std::size_t size) override;
  bool failed() const override { return failed_; }

private:
  friend zip_status open_zip_entry(random_access_input&, const zip_entry_info&,
                                   zip_entry_stream&);
  random_access_input* archive_ = nullptr;
  std::uint64_t position_ = 0;
  std::uint64_t left_ = 0;
  bool failed_ = false;
};

/// Checks the entry's local header and gives where its data starts.
zip_status locate_zip_entry_data(random_access_input& archive, const zip_entry_info& entry,
                                 std::uint64_t& data_offset);

/// Checks the entry's local header and points stream at its data.
zip_status open_zip_entry(random_access_input& archive, const zip_entry_info& entry,
                          zip_entry_stream& stream);

const char* zip_status_name(zip_status status);

}  // namespace krondell
