#pragma once
// The private name a removal gives a file between its last check and its removal (Removal in
// remove.cpp), and how the file's own name is read back from it.
//
// ".tavrinholm-removing-", 16 hexadecimal digits drawn from the system's random source for every
// name (so that nobody can tell the next one from the last and take it first), then "-" and the
// file's own name. Where that would pass the file systems' limit on a name (NAME_MAX bytes), the
// digits end the name, and a record beside it, the same name followed by ".name", holds the
// file's own name. So a file left aside by a process that was killed can always be put back.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>

namespace brisvane::platform::linux_fs {

inline constexpr std::string_view kPrivatePrefix = ".tavrinholm-removing-";
inline constexpr std::string_view kRecordSuffix = ".name";
inline constexpr std::size_t kPrivateDigits = 16;

// 64 bits from the system's random source (getrandom), taken from a small stock of this thread's.
std::uint64_t fresh_private_digits();

// What a name says of itself as a private name.
struct PrivateNameParts {
    enum Kind : std::uint8_t {
        none,     // no private name
        aside,    // a file aside; `own` is its name, or empty when its record holds it
        record,   // the record of a file whose name is held there
    } kind = none;
    std::string_view own;
};
PrivateNameParts parse_private_name(std::string_view name);

// The private name of one removal: made for a file's name with digits of its own.
class PrivateName {
public:
    // A name for the file `own` (a name no longer than NAME_MAX) with `digits`; `with_record`
    // puts the file's name in a record rather than in the name (forced where it does not fit).
    void make(std::string_view own, std::uint64_t digits, bool with_record = false);
    const char* c_str() const { return m_text; }
    // Whether a record beside the file holds its name, and the record's name then.
    bool has_record() const { return m_record; }
    const char* record_c_str() const { return m_record_text; }

private:
    static constexpr std::size_t kBare = kPrivatePrefix.size() + kPrivateDigits;
    char m_text[NAME_MAX + 1] = {};
    char m_record_text[kBare + kRecordSuffix.size() + 1] = {};
    bool m_record = false;
};

// Draws the digits of a private name; fresh_private_digits unless a test gives its own.
using DigitSource = std::uint64_t (*)();

// Moves `name` (in the open folder `fd`) to a private name made into `aside`, never over an entry
// that bears that name: a name someone took first is given up for fresh digits, a few times over.
// Writes the record first where the name needs one (removed again when the move fails). 0, or the
// errno of the move (EEXIST only when every name tried was taken).
int move_to_private(int fd, const char* name, PrivateName& aside, DigitSource digits = fresh_private_digits);

// Moves `from` to `to` in the open folder `fd`, never over an entry of that name: 0 or the errno
// (EEXIST when the name is taken). Where the file system cannot refuse to replace a name, it is
// enough that nothing stands there now: the caller sees that nobody takes it meanwhile (a name
// no one else knows, or the folder's lock).
int move_without_replacing(int fd, const char* from, const char* to);

// Removes the record of `aside` (when it has one) from folder `fd`.
void drop_record(int fd, const PrivateName& aside);

// Whether the file system cannot refuse to replace a name in a move (NFS, FUSE, old kernels):
// renameat2's RENAME_NOREPLACE failed so.
inline bool no_replace_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace brisvane::platform::linux_fs
