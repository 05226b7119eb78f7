#include "platform/linux/private_name.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/random.hpp"

namespace brisvane::platform::linux_fs {

namespace {

// Names tried before a move gives up on EEXIST: with 64 random bits a name is taken only by one
// who saw it, so a second is taken only by one who can read this process's memory.
constexpr int kAttempts = 4;

bool is_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Writes the record `record` in folder `fd`, holding `own`; never over an entry of that name.
int write_record(int fd, const char* record, std::string_view own) {
    const int out = openat(fd, record, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    int err = 0;
    for (std::size_t done = 0; done < own.size() && err == 0;) {
        const ssize_t n = ::write(out, own.data() + done, own.size() - done);
        if (n < 0 && errno != EINTR) err = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    ::close(out);
    if (err != 0) unlinkat(fd, record, 0);
    return err;
}

}  // namespace

std::uint64_t fresh_private_digits() {
    // One call of the system for 32 names: a removal takes one name, and a deletion may take a
    // hundred thousand. What is drawn stays in this thread's memory until it is used.
    thread_local std::array<std::uint64_t, 32> stock;
    thread_local std::size_t left = 0;
    if (left == 0) {
        random_bytes({reinterpret_cast<std::uint8_t*>(stock.data()), sizeof stock});
        left = stock.size();
    }
    return stock[--left];
}

PrivateNameParts parse_private_name(std::string_view name) {
    if (!name.starts_with(kPrivatePrefix) || name.size() < kPrivatePrefix.size() + kPrivateDigits) return {};
    const std::string_view digits = name.substr(kPrivatePrefix.size(), kPrivateDigits);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return {};
    const std::string_view rest = name.substr(kPrivatePrefix.size() + kPrivateDigits);
    if (rest.empty()) return {PrivateNameParts::aside, {}};
    if (rest == kRecordSuffix) return {PrivateNameParts::record, {}};
    if (rest.size() < 2 || rest[0] != '-') return {};
    const std::string_view own = rest.substr(1);
    if (own == "." || own == "..") return {};
    return {PrivateNameParts::aside, own};
}

void PrivateName::make(std::string_view own, std::uint64_t digits, bool with_record) {
    m_record = with_record || kBare + 1 + own.size() > NAME_MAX;
    char* at = std::copy(kPrivatePrefix.begin(), kPrivatePrefix.end(), m_text);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kPrivateDigits; ++i, digits >>= 4) *at++ = kHex[digits & 0xf];
    if (m_record) {
        *at = '\0';
        std::memcpy(m_record_text, m_text, kBare);
        std::memcpy(m_record_text + kBare, kRecordSuffix.data(), kRecordSuffix.size());
        m_record_text[kBare + kRecordSuffix.size()] = '\0';
        return;
    }
    *at++ = '-';
    at = std::copy(own.begin(), own.end(), at);
    *at = '\0';
}

int move_to_private(int fd, const char* name, PrivateName& aside, DigitSource digits) {
    const std::string_view own(name);
    bool with_record = false;
    int err = EEXIST;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        aside.make(own, digits(), with_record);
        if (aside.has_record()) {
            err = write_record(fd, aside.record_c_str(), own);
            if (err == EEXIST) continue;
            if (err != 0) return err;
        }
        err = move_without_replacing(fd, name, aside.c_str());
        if (err == 0) return 0;
        drop_record(fd, aside);
        if (err == ENAMETOOLONG && !aside.has_record()) {
            // This file system takes shorter names than most: the name goes in a record.
            with_record = true;
            --attempt;
            continue;
        }
        if (err != EEXIST) return err;
    }
    return err;
}

int move_without_replacing(int fd, const char* from, const char* to) {
    if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0) return 0;
    if (!no_replace_unsupported(errno)) return errno;
    struct stat st {};
    if (fstatat(fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fd, from, fd, to) == 0 ? 0 : errno;
}

void drop_record(int fd, const PrivateName& aside) {
    if (aside.has_record()) unlinkat(fd, aside.record_c_str(), 0);
}

}  // namespace brisvane::platform::linux_fs
