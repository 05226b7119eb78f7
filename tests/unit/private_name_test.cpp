/*
 * Checks the private names a file is moved aside under: a prefix and a fixed count of lowercase
 * hex digits. Then comes either a dash and the file's own name when it fits, or a bare name plus a
 * separate ".name" record file holding the own name. parse_private_name reads these back.
 * move_to_private renames a file inside a directory descriptor, drawing fresh digits whenever the
 * chosen name or its record name is taken.
 */
#include "platform/linux/private_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/remove.hpp"

namespace brisvane::platform::linux_fs {
namespace {

namespace fs = std::filesystem;

// Returns the exact name make() builds for an own name and digits, so cases can compare with it or
// plant a file under it.
std::string made(std::string_view own, std::uint64_t digits, bool with_record = false) {
    PrivateName name;
    name.make(own, digits, with_record);
    return name.c_str();
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(private_names, tell_the_file_s_own_name) {
    // Cuts the digits out of a made name, so the cases build on real formatting instead of
    // spelling the digits by hand.
    const std::string digits = made("", 0x0123456789abcdefull).substr(kPrivatePrefix.size(), kPrivateDigits);
    const std::string bare = std::string(kPrivatePrefix) + digits;
    const struct {
        std::string name;
        PrivateNameParts::Kind kind;
        const char* own;
    } cases[] = {
        {bare + "-report.pdf", PrivateNameParts::aside, "report.pdf"},
        {bare + "-a-b-", PrivateNameParts::aside, "a-b-"},
        {bare + "--", PrivateNameParts::aside, "-"},
        {bare, PrivateNameParts::aside, ""},  // its name is in the record (or, from older versions, lost)
        {bare + ".name", PrivateNameParts::record, ""},
        {bare + "-", PrivateNameParts::none, ""},
        {bare + "-.", PrivateNameParts::none, ""},
        {bare + "-..", PrivateNameParts::none, ""},
        {bare + "x", PrivateNameParts::none, ""},
        {bare + ".names", PrivateNameParts::none, ""},
        {std::string(kPrivatePrefix) + "0123456789ABCDEF-a", PrivateNameParts::none, ""},
        {std::string(kPrivatePrefix) + "0123456789abcde-a", PrivateNameParts::none, ""},
        {bare.substr(1) + "-a", PrivateNameParts::none, ""},
        {"report.pdf", PrivateNameParts::none, ""},
    };
    // Parsing needs exactly kPrivateDigits lowercase hex digits after the full prefix, followed by
    // nothing, by ".name", or by a dash and a non-empty own name other than "." and "..". The own
    // name may hold dashes itself, so "--" gives "-". is_removal_name accepts exactly the aside
    // and record kinds.
    for (const auto& c : cases) {
        const PrivateNameParts parts = parse_private_name(c.name);
        EXPECT_EQ(parts.kind, c.kind) << c.name;
        EXPECT_EQ(parts.own, c.own) << c.name;
        EXPECT_EQ(is_removal_name(c.name), c.kind != PrivateNameParts::none) << c.name;
    }
}

TEST(private_names, hold_the_own_name_where_it_fits_and_a_record_holds_it_otherwise) {
    // One byte of NAME_MAX goes to the dash, so fits is the longest own name that still goes into
    // the file name; one more character forces a record.
    const std::string fits(NAME_MAX - kPrivatePrefix.size() - kPrivateDigits - 1, 'f');
    const std::string too_long = fits + "g";
    for (const auto& own : {std::string("a"), fits}) {
        PrivateName name;
        name.make(own, 7);
        EXPECT_FALSE(name.has_record());
        EXPECT_LE(std::string_view(name.c_str()).size(), std::size_t{NAME_MAX});
        EXPECT_EQ(parse_private_name(name.c_str()).own, own);
    }
    PrivateName name;
    name.make(too_long, 7);
    ASSERT_TRUE(name.has_record());
    EXPECT_EQ(parse_private_name(name.c_str()).kind, PrivateNameParts::aside);
    EXPECT_EQ(parse_private_name(name.c_str()).own, "");
    // The record's name is the aside name plus ".name", and it parses as the record kind, not as
    // an aside.
    EXPECT_EQ(std::string(name.record_c_str()), std::string(name.c_str()) + ".name");
    EXPECT_EQ(parse_private_name(name.record_c_str()).kind, PrivateNameParts::record);
    // Fresh digits for every name.
    EXPECT_NE(made("a", fresh_private_digits()), made("a", fresh_private_digits()));
}

// Gives each test an empty directory under /tmp and a descriptor to it, which move_to_private and
// drop_record take as the directory to work in; TearDown closes it and deletes the tree.
class MoveToPrivate : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/brisvane-private-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
        fs::remove_all(dir);
    }
    void put(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
    // Sorted so listings compare the same whatever order the directory yields.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
    int fd = -1;
};

// Digits drawn in order from a list, as a test gives them.
std::vector<std::uint64_t> g_draws;
// Each call removes and returns the front value, so a test fixes in advance the digits every
// attempt gets.
std::uint64_t next_draw() {
    const std::uint64_t d = g_draws.front();
    g_draws.erase(g_draws.begin());
    return d;
}

// The first draw's name already exists and must not be replaced, so the move draws again and lands
// on digits 2, leaving the planted file's content as it was.
TEST_F(MoveToPrivate, ANameTakenByAnotherFileIsGivenUpForFreshDigits) {
    put("copy", "mine");
    put(made("copy", 1), "planted");  // someone who guessed the first name made it first
    g_draws = {1, 2};
    PrivateName aside;
    ASSERT_EQ(move_to_private(fd, "copy", aside, next_draw), 0);
    EXPECT_EQ(std::string(aside.c_str()), made("copy", 2));
    EXPECT_EQ(read_text(dir / made("copy", 2)), "mine");
    EXPECT_EQ(read_text(dir / made("copy", 1)), "planted");
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

// With all four drawn names taken, the move gives up with EEXIST, and the directory holds the
// original plus the four planted files and nothing more.
TEST_F(MoveToPrivate, EveryNameTakenLeavesTheFileUnderItsName) {
    put("copy", "mine");
    for (std::uint64_t d = 1; d <= 4; ++d) put(made("copy", d), "planted");
    g_draws = {1, 2, 3, 4};
    PrivateName aside;
    EXPECT_EQ(move_to_private(fd, "copy", aside, next_draw), EEXIST);
    EXPECT_EQ(read_text(dir / "copy"), "mine");
    EXPECT_EQ(names().size(), 5u);
}

// An own name of NAME_MAX - 10 bytes does not fit, so the move also writes a record holding it.
// The record name for digits 1 is taken, so the whole name is redrawn, and drop_record later
// deletes only the record this move made.
TEST_F(MoveToPrivate, AFileWhoseNameDoesNotFitLeavesARecordOfIt) {
    const std::string own(NAME_MAX - 10, 'n');
    put(own, "mine");
    put(made(own, 1) + ".name", "planted");  // a record's name taken too: fresh digits
    g_draws = {1, 2};
    PrivateName aside;
    ASSERT_EQ(move_to_private(fd, own.c_str(), aside, next_draw), 0);
    ASSERT_TRUE(aside.has_record());
    EXPECT_EQ(read_text(dir / aside.c_str()), "mine");
    EXPECT_EQ(read_text(dir / aside.record_c_str()), own);
    drop_record(fd, aside);
    EXPECT_FALSE(fs::exists(dir / aside.record_c_str()));
    EXPECT_EQ(read_text(dir / (made(own, 1) + ".name")), "planted");
}

}  // namespace
}  // namespace brisvane::platform::linux_fs
