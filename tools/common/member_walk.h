// The walk every sequential reader (ARC, ZOO, ARJ) shares, whatever its
// format: one member at a time, whose data is passed over before the next
// header whatever was done with it, and a walk that ended keeps giving the
// status it ended with. It offers each reader's own typed form (next()
// with the format's entry and status) and the unpackers' member_reader.
#pragma once

#include <cstdint>
#include <memory>

#include "archive_input.h"
#include "byte_stream.h"
#include "member_reader.h"

namespace krondell {

/// `Reader` derives from member_walk<Reader, Entry, Status>, befriends it,
/// and adds only its format:
///   Status start();               the archive's own header, once before
///                                 the first member's (entry to go on)
///   Status read_header();         the next member's header, which on
///                                 entry begins the member (begin_member)
///   const Entry& current() const; that header
///   decode_status decode(member_source& data, byte_output& out);
///                                 the current member's data
///   static void describe(const Entry&, member_header&);
///                                 its facts for the unpackers
/// plus member_reader's walk_note(). `Status` has header_status's values
/// in its order.
template <typename Reader, typename Entry, typename Status>
class member_walk : public member_reader {
public:
  /// Reads the next member's header into entry (see member_reader::next).
  Status next(Entry& entry) {
    const Status status = walk();
    if (status == Status::entry) entry = self().current();
    return status;
  }

  /// extract() and skip() of the member next() returned last. The entry
  /// given is not read: the reader's own copy of the header counts.
  decode_status extract(const Entry& entry, byte_output& out) {
    (void)entry;
    return extract(out);
  }
  decode_status skip(const Entry& entry) {
    (void)entry;
    return skip();
  }

  header_status next(member_header& header) final {
    const Status status = walk();
    if (status == Status::entry) Reader::describe(self().current(), header);
    return static_cast<header_status>(status);
  }

  decode_status extract(byte_output& out) final {
    if (!has_member_) return decode_status::corrupt;
    has_member_ = false;
    member_source data(*input_, pending_);
    decode_status status = self().decode(data, out);
    pending_ = data.remaining();
    if (!drain() && (status == decode_status::ok || status == decode_status::bad_crc)) {
      status = decode_status::truncated;
    }
    return status;
  }

  decode_status skip() final {
    if (!has_member_) return decode_status::corrupt;
    has_member_ = false;
    return drain() ? decode_status::ok : decode_status::truncated;
  }

protected:
  explicit member_walk(byte_input& in) : input_(std::make_unique<archive_input>(in)) {}

  archive_input& input() { return *input_; }

  /// The header just read starts a member with `size` bytes of data.
  void begin_member(std::uint64_t size) {
    pending_ = size;
    has_member_ = true;
  }

  /// Passes over `size` bytes; false when the data ends first.
  bool pass(std::uint64_t size) { return input_->skip(size) == size; }

private:
  static_assert(static_cast<int>(Status::entry) == static_cast<int>(header_status::entry) &&
                static_cast<int>(Status::end) == static_cast<int>(header_status::end) &&
                static_cast<int>(Status::corrupt) == static_cast<int>(header_status::corrupt) &&
                static_cast<int>(Status::truncated) == static_cast<int>(header_status::truncated));

  Reader& self() { return static_cast<Reader&>(*this); }

  Status walk() {
    if (done_) return final_status_;
    Status status = Status::entry;
    if (!started_) {
      started_ = true;
      status = self().start();
    } else if (has_member_) {
      has_member_ = false;
      if (!drain()) status = Status::truncated;
    }
    if (status == Status::entry) status = self().read_header();
    if (status != Status::entry) {
      done_ = true;
      final_status_ = status;
    }
    return status;
  }

  // Passes over what is left of the current member's data.
  bool drain() {
    const std::uint64_t left = pending_;
    pending_ = 0;
    return pass(left);
  }

  std::unique_ptr<archive_input> input_;
  std::uint64_t pending_ = 0;  // data bytes of the current member still unread
  bool has_member_ = false;
  bool started_ = false;
  bool done_ = false;
  Status final_status_ = Status::end;
};

}  // namespace krondell
