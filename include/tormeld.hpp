/*
 * tormeld.hpp - a thin C++20 interface over tormeld.h, header-only.
 *
 *   tormeld::Isam isam;                          // KWMAKEPROCESSDATA + KWINITISAM
 *   isam.create("CUSTOMER", 64, {{{16, 0}}});    // one key of 16 bytes, unique
 *   tormeld::OpenFileBlock fb = isam.open("CUSTOMER");
 *   tormeld::RecRef ref = fb.add(record);        // any trivially copyable record
 *   fb.addKey(1, ref, "Bergen");
 *   for (const tormeld::Entry& e : fb.entries(1)) { ... e.ref, e.key ... }
 *                                                // the fileblock closes itself
 *
 * It adds no behaviour of its own: every call is one call of the C
 * interface, with the same codes. A call that fails throws tormeld::Error,
 * which carries the code and the library's message; each such call has a
 * form whose name begins with "try" that throws nothing and returns the
 * code instead (0 = success). Records are spans of bytes whose size must be
 * the fileblock's record size (10020 otherwise, before the library is
 * called); keys are string views, given and handed back in the caller's key
 * form that the ProcessData sets (zero-terminated by default).
 *
 * A key's walk uses the key's one position in the fileblock, as the C calls
 * do: one walk per key at a time. An Isam and its fileblocks are used by one
 * thread at a time; the OpenFileBlock objects must end before their Isam.
 */
#ifndef TORMELD_HPP
#define TORMELD_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tormeld.h"

namespace tormeld {

using RecRef = int32_t;

// A failed call: its code, the library's message for it (empty when the
// ProcessData's messageLanguage asks for none) and its class 0 to 4.
class Error : public std::runtime_error {
 public:
  Error(int32_t code, const std::string& message)
      : std::runtime_error(describe(code, message)), code_(code), message_(message) {}
  int32_t code() const noexcept { return code_; }
  const std::string& libraryMessage() const noexcept { return message_; }
  int32_t errorClass() const noexcept { return KWISAMERRORCLASS(code_); }

 private:
  static std::string describe(int32_t code, const std::string& message) {
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
  }
  int32_t code_;
  std::string message_;
};

// Throws the Error of `code` unless it is 0.
inline void check(ProcessData* pd, int32_t code) {
  if (code == 0) return;
  const char* message = pd != nullptr ? KWISAMERRORMESSAGE(pd, code) : nullptr;
  throw Error(code, message != nullptr ? message : "");
}

// One entry of a key: the record it points to and the key.
struct Entry {
  RecRef ref = 0;
  std::string key;
  bool operator==(const Entry&) const = default;
};

// The options of KWOPENFILEBLOCK.
struct OpenOptions {
  bool readOnly = false;
  bool withoutDialog = false;
  bool saveMode = false;
  bool network = false;
};

namespace detail {

// A zero-terminated copy of a name; a name longer than any fileblock name
// is refused with 9900, as the library refuses it.
class Name {
 public:
  explicit Name(std::string_view name) : fits_(name.size() <= KW_MAX_NAME) {
    const size_t length = fits_ ? name.size() : 0;
    std::memcpy(text_, name.data(), length);
    text_[length] = 0;
  }
  bool fits() const { return fits_; }
  const char* c_str() const { return text_; }

 private:
  bool fits_;
  char text_[KW_NAME_BUFFER + 1];
};

// A key in the caller's form (ProcessData.zeroTermKeys): zero-terminated,
// or a length byte and the bytes. A key longer than any key is passed with
// one character more than the longest, so that the library refuses or
// compares it as it does such a key from C.
class KeyBuffer {
 public:
  static constexpr size_t kCapacity = KW_MAX_KEY_LENGTH + 2;

  explicit KeyBuffer(const ProcessData* pd) : zeroTerminated_(pd == nullptr || pd->zeroTermKeys) {
    clear();
  }
  KeyBuffer(const ProcessData* pd, std::string_view key) : KeyBuffer(pd) { set(key); }

  void set(std::string_view key) {
    const size_t length = key.size() < kCapacity - 1 ? key.size() : kCapacity - 1;
    if (zeroTerminated_) {
      std::memcpy(bytes_, key.data(), length);
      bytes_[length] = 0;
    } else {
      bytes_[0] = static_cast<char>(length);
      std::memcpy(bytes_ + 1, key.data(), length);
    }
  }
  void clear() { std::memset(bytes_, 0, sizeof bytes_); }
  std::string get() const {
    if (zeroTerminated_) return std::string(bytes_, strnlen(bytes_, kCapacity));
    const size_t length = static_cast<uint8_t>(bytes_[0]);
    return std::string(bytes_ + 1, length < kCapacity - 1 ? length : kCapacity - 1);
  }
  char* data() { return bytes_; }

 private:
  bool zeroTerminated_;
  char bytes_[kCapacity + 1];
};

template <typename T>
struct IsSpan : std::false_type {};
template <typename T, size_t N>
struct IsSpan<std::span<T, N>> : std::true_type {};

}  // namespace detail

// A record passed as an object of its own type (its size must be the
// record size), not as a pointer or a span of bytes.
template <typename T>
concept RecordObject =
    std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !detail::IsSpan<T>::value;

class OpenFileBlock;

// The entries of one key in key order (or backwards), for range-for. Each
// step is KWNEXTKEY (KWPREVKEY); the walk ends at the code that says there
// is no further entry, and any other failure throws Error.
class KeyRange {
 public:
  class iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    iterator() = default;
    const Entry& operator*() const { return current_; }
    const Entry* operator->() const { return &current_; }
    iterator& operator++() {
      step();
      return *this;
    }
    void operator++(int) { step(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class KeyRange;
    iterator(ProcessData* pd, FileBlock* fb, int16_t key, bool forward)
        : pd_(pd), fb_(fb), key_(key), forward_(forward), buffer_(pd) {}
    void start(const std::string* from);
    void step();
    void take(int32_t code, int32_t endCode) {
      if (code == endCode) {
        done_ = true;
        return;
      }
      check(pd_, code);
      current_ = Entry{ref_, buffer_.get()};
    }

    ProcessData* pd_ = nullptr;
    FileBlock* fb_ = nullptr;
    int16_t key_ = 0;
    bool forward_ = true;
    bool done_ = true;
    RecRef ref_ = 0;
    detail::KeyBuffer buffer_{nullptr};
    Entry current_;
  };

  iterator begin() const {
    iterator it(pd_, fb_, key_, forward_);
    it.start(hasFrom_ ? &from_ : nullptr);
    return it;
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class OpenFileBlock;
  KeyRange(ProcessData* pd, FileBlock* fb, int16_t key, bool forward)
      : pd_(pd), fb_(fb), key_(key), forward_(forward) {}
  KeyRange(ProcessData* pd, FileBlock* fb, int16_t key, std::string_view from)
      : pd_(pd), fb_(fb), key_(key), forward_(true), hasFrom_(true), from_(from) {}

  ProcessData* pd_;
  FileBlock* fb_;
  int16_t key_;
  bool forward_;
  bool hasFrom_ = false;
  std::string from_;
};

// An open fileblock; it closes itself at its end (close() tells the code).
class OpenFileBlock {
 public:
  OpenFileBlock() = default;
  OpenFileBlock(const OpenFileBlock&) = delete;
  OpenFileBlock& operator=(const OpenFileBlock&) = delete;
  OpenFileBlock(OpenFileBlock&& other) noexcept
      : pd_(other.pd_), fb_(std::exchange(other.fb_, NO_FILEBLOCK)) {}
  OpenFileBlock& operator=(OpenFileBlock&& other) noexcept {
    if (this != &other) {
      tryClose();
      pd_ = other.pd_;
      fb_ = std::exchange(other.fb_, NO_FILEBLOCK);
    }
    return *this;
  }
  ~OpenFileBlock() { tryClose(); }

  bool isOpen() const noexcept { return fb_ != NO_FILEBLOCK && fb_ != nullptr; }
  FileBlock* handle() const noexcept { return fb_; }
  ProcessData* processData() const noexcept { return pd_; }

  // KWCLOSEFILEBLOCK. A close that fails keeps the fileblock open, so that
  // it can be tried again; the destructor tries once and forgets the code.
  int32_t tryClose() noexcept {
    if (!isOpen()) return 0;
    return KWCLOSEFILEBLOCK(pd_, &fb_);
  }
  void close() { check(pd_, tryClose()); }
  int32_t tryFlush() noexcept { return KWFLUSHFILEBLOCK(pd_, fb_); }
  void flush() { check(pd_, tryFlush()); }

  // --- Queries ---
  int32_t recordSize() const {
    int32_t size = 0;
    check(pd_, KWDATRECORDSIZE(pd_, fb_, &size));
    return size;
  }
  int16_t numberOfKeys() const {
    int16_t keys = 0;
    check(pd_, KWNROFKEYS(pd_, fb_, &keys));
    return keys;
  }
  int16_t keyLength(int16_t key) const {
    int16_t length = 0;
    check(pd_, KWGETKEYLEN(pd_, fb_, key, &length));
    return length;
  }
  int32_t usedRecords() const {
    int32_t count = 0;
    check(pd_, KWUSEDRECS(pd_, fb_, &count));
    return count;
  }
  int32_t usedKeys(int16_t key) const {
    int32_t count = 0;
    check(pd_, KWUSEDKEYS(pd_, fb_, key, &count));
    return count;
  }

  // --- Records: spans of exactly recordSize() bytes ---
  int32_t tryAdd(std::span<const std::byte> record, RecRef& ref) noexcept {
    ref = 0;
    const int32_t code = sizeCode(record.size());
    return code != 0 ? code : KWADDREC(pd_, fb_, &ref, record.data());
  }
  RecRef add(std::span<const std::byte> record) {
    RecRef ref = 0;
    check(pd_, tryAdd(record, ref));
    return ref;
  }
  int32_t tryGet(RecRef ref, std::span<std::byte> record) noexcept {
    const int32_t code = sizeCode(record.size());
    return code != 0 ? code : KWGETREC(pd_, fb_, ref, record.data(), 0);
  }
  void get(RecRef ref, std::span<std::byte> record) { check(pd_, tryGet(ref, record)); }
  std::vector<std::byte> get(RecRef ref) {
    std::vector<std::byte> record(static_cast<size_t>(recordSize()));
    get(ref, record);
    return record;
  }
  int32_t tryPut(RecRef ref, std::span<const std::byte> record) noexcept {
    const int32_t code = sizeCode(record.size());
    return code != 0 ? code : KWPUTREC(pd_, fb_, ref, record.data(), 0);
  }
  void put(RecRef ref, std::span<const std::byte> record) { check(pd_, tryPut(ref, record)); }
  int32_t tryRemove(RecRef ref) noexcept { return KWDELETEREC(pd_, fb_, ref); }
  void remove(RecRef ref) { check(pd_, tryRemove(ref)); }

  // A record given as an object of the record's size.
  template <RecordObject Record>
  RecRef add(const Record& record) {
    return add(std::as_bytes(std::span(&record, 1)));
  }
  template <RecordObject Record>
  void get(RecRef ref, Record& record) {
    get(ref, std::as_writable_bytes(std::span(&record, 1)));
  }
  template <RecordObject Record>
  void put(RecRef ref, const Record& record) {
    put(ref, std::as_bytes(std::span(&record, 1)));
  }

  // --- Keys ---
  int32_t tryAddKey(int16_t key, RecRef ref, std::string_view text) noexcept {
    detail::KeyBuffer buffer(pd_, text);
    return KWADDKEY(pd_, fb_, key, ref, buffer.data());
  }
  void addKey(int16_t key, RecRef ref, std::string_view text) {
    check(pd_, tryAddKey(key, ref, text));
  }
  int32_t tryDeleteKey(int16_t key, RecRef ref, std::string_view text) noexcept {
    detail::KeyBuffer buffer(pd_, text);
    return KWDELETEKEY(pd_, fb_, key, ref, buffer.data());
  }
  void deleteKey(int16_t key, RecRef ref, std::string_view text) {
    check(pd_, tryDeleteKey(key, ref, text));
  }
  // KWFINDKEY: the first entry with exactly this key (10200 when none).
  int32_t tryFind(int16_t key, std::string_view text, Entry& found) {
    return lookUp(KWFINDKEY, key, text, found);
  }
  Entry find(int16_t key, std::string_view text) {
    Entry found;
    check(pd_, tryFind(key, text, found));
    return found;
  }
  // KWSEARCHKEY: the first entry at or after this key (10210 when none).
  int32_t trySearch(int16_t key, std::string_view text, Entry& found) {
    return lookUp(KWSEARCHKEY, key, text, found);
  }
  Entry search(int16_t key, std::string_view text) {
    Entry found;
    check(pd_, trySearch(key, text, found));
    return found;
  }
  // KWKEYEXISTS: with ref 0 any entry of the key, else that entry.
  bool keyExists(int16_t key, std::string_view text, RecRef ref = 0) {
    detail::KeyBuffer buffer(pd_, text);
    uint8_t exists = 0;
    check(pd_, KWKEYEXISTS(pd_, fb_, key, ref, buffer.data(), &exists));
    return exists != 0;
  }

  // Every entry of the key, in key order (among equal keys by RecRef) or
  // backwards, or from the first entry at or after `from`.
  KeyRange entries(int16_t key) const { return KeyRange(pd_, fb_, key, true); }
  KeyRange entriesBackward(int16_t key) const { return KeyRange(pd_, fb_, key, false); }
  KeyRange entriesFrom(int16_t key, std::string_view from) const {
    return KeyRange(pd_, fb_, key, from);
  }

 private:
  friend class Isam;
  OpenFileBlock(ProcessData* pd, FileBlock* fb) : pd_(pd), fb_(fb) {}

  int32_t sizeCode(size_t size) const noexcept {
    int32_t recordSize = 0;
    const int32_t code = KWPEEKDATRECORDSIZE(pd_, fb_, &recordSize);
    if (code != 0) return code;
    return static_cast<size_t>(recordSize) == size ? 0 : KW_ERR_BAD_RECORD_SIZE;
  }
  template <typename Lookup>
  int32_t lookUp(Lookup lookup, int16_t key, std::string_view text, Entry& found) {
    detail::KeyBuffer buffer(pd_, text);
    RecRef ref = 0;
    const int32_t code = lookup(pd_, fb_, key, &ref, buffer.data());
    found = code == 0 ? Entry{ref, buffer.get()} : Entry{};
    return code;
  }

  ProcessData* pd_ = nullptr;
  FileBlock* fb_ = NO_FILEBLOCK;
};

inline void KeyRange::iterator::start(const std::string* from) {
  done_ = false;
  ref_ = 0;
  if (from != nullptr) {
    buffer_.set(*from);
    take(KWSEARCHKEY(pd_, fb_, key_, &ref_, buffer_.data()), KW_ERR_NO_KEY_AT_OR_AFTER);
    return;
  }
  check(pd_, KWCLEARKEY(pd_, fb_, key_));
  step();
}

inline void KeyRange::iterator::step() {
  if (forward_) {
    take(KWNEXTKEY(pd_, fb_, key_, &ref_, buffer_.data()), KW_ERR_NO_NEXT_KEY);
  } else {
    take(KWPREVKEY(pd_, fb_, key_, &ref_, buffer_.data()), KW_ERR_NO_PREV_KEY);
  }
}

// The arguments of KWINITISAM.
struct IsamOptions {
  int16_t netMode = KW_NET_NONE;
  uint16_t pageBuffers = 64;
};

// The library for one caller: a ProcessData made and initialised at the
// start (KWMAKEPROCESSDATA, KWINITISAM) and exited and freed at the end.
class Isam {
 public:
  using Options = IsamOptions;

  Isam() : Isam(Options{}) {}
  explicit Isam(const Options& options) : Isam(std::nothrow, options) {
    if (status_ != 0) {
      const int32_t code = status_;
      const std::string message = pd_ != nullptr ? KWISAMERRORMESSAGE(pd_, code) : "";
      release();
      throw Error(code, message);
    }
  }
  // The form that throws nothing: status() tells whether it worked.
  explicit Isam(std::nothrow_t, const Options& options = {}) noexcept {
    pd_ = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    if (pd_ == nullptr) {
      status_ = KW_ERR_NO_MEMORY;
      return;
    }
    status_ = KWINITISAM(pd_, options.netMode, options.pageBuffers, 0, nullptr);
    initialised_ = status_ == 0;
  }
  Isam(const Isam&) = delete;
  Isam& operator=(const Isam&) = delete;
  Isam(Isam&& other) noexcept
      : pd_(std::exchange(other.pd_, nullptr)),
        status_(other.status_),
        initialised_(std::exchange(other.initialised_, false)) {}
  Isam& operator=(Isam&& other) noexcept {
    if (this != &other) {
      release();
      pd_ = std::exchange(other.pd_, nullptr);
      status_ = other.status_;
      initialised_ = std::exchange(other.initialised_, false);
    }
    return *this;
  }
  ~Isam() { release(); }

  // 0 when the library is ready; else the code that kept it from starting.
  int32_t status() const noexcept { return status_; }
  // The ProcessData, for every C call that this class does not wrap.
  ProcessData* processData() const noexcept { return pd_; }
  // The library's message for a code.
  std::string message(int32_t code) const {
    return pd_ != nullptr ? KWISAMERRORMESSAGE(pd_, code) : "";
  }

  int32_t tryCreate(std::string_view name, int32_t recordSize,
                    std::span<const KeyDefinition> keys = {}) noexcept {
    detail::Name text(name);
    if (!text.fits()) return KW_ERR_BAD_PATH;
    return KWCREATEFILEBLOCK(pd_, text.c_str(), recordSize, static_cast<int16_t>(keys.size()),
                             keys.data());
  }
  void create(std::string_view name, int32_t recordSize, std::span<const KeyDefinition> keys = {}) {
    check(pd_, tryCreate(name, recordSize, keys));
  }
  int32_t tryRemove(std::string_view name) noexcept {
    detail::Name text(name);
    return text.fits() ? KWDELETEFILEBLOCK(pd_, text.c_str()) : KW_ERR_BAD_PATH;
  }
  void remove(std::string_view name) { check(pd_, tryRemove(name)); }

  int32_t tryOpen(std::string_view name, OpenFileBlock& opened,
                  const OpenOptions& options = {}) noexcept {
    opened = OpenFileBlock();
    detail::Name text(name);
    if (!text.fits()) return KW_ERR_BAD_PATH;
    FileBlock* fb = NO_FILEBLOCK;
    const int32_t code = KWOPENFILEBLOCK(pd_, &fb, text.c_str(), options.readOnly,
                                         options.withoutDialog, options.saveMode, options.network);
    if (code == 0) opened = OpenFileBlock(pd_, fb);
    return code;
  }
  OpenFileBlock open(std::string_view name, const OpenOptions& options = {}) {
    OpenFileBlock opened;
    check(pd_, tryOpen(name, opened, options));
    return opened;
  }
  int32_t tryFlushAll() noexcept { return KWFLUSHALLFILEBLOCKS(pd_); }
  void flushAll() { check(pd_, tryFlushAll()); }

 private:
  void release() noexcept {
    if (pd_ == nullptr) return;
    if (initialised_) KWEXITISAM(pd_);
    KWFREEPROCESSDATA(&pd_);
    pd_ = nullptr;
    initialised_ = false;
  }

  ProcessData* pd_ = nullptr;
  int32_t status_ = 0;
  bool initialised_ = false;
};

}  // namespace tormeld

#endif  // TORMELD_HPP
