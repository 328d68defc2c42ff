/*
 * Converts verified-file entries to a compact byte string and back, and decides when an entry may
 * stand in for hashing a file. A record is magic, version, install identity, entry count, the
 * entries, then an 8-byte check value over all of that. Nothing in it describes the fields, so
 * encodeVerifiedRecord and decodeVerifiedRecord must agree on their order and widths. Decoding
 * yields every entry or none.
 */
#include "update/manifest/verified_record.h"

#include <set>
#include <utility>

namespace aw::update {

namespace {

// decodeVerifiedRecord spells these four letters out again; the two must change together.
constexpr char kMagic[4] = {'A', 'W', 'V', 'F'};
// 2 added when each entry was verified; a record of version 1 is ignored
// and rebuilt, as one that was never written.
constexpr std::uint32_t kVersion = 2;

// FNV-1a over the record: it is there to find damage, not to stand against
// whoever can write the state folder, who could as well change the game.
std::uint64_t checkValue(std::string_view bytes) noexcept
{
    std::uint64_t value = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast keeps a byte above 0x7F from being sign-extended over the upper bits of value.
        // The multiplication is meant to wrap modulo 2^64.
        value ^= static_cast<unsigned char>(c);
        value *= 1099511628211ull;
    }
    return value;
}

// Writes the lowest byte first whatever the machine's byte order: 2 in four bytes becomes 02 00 00
// 00. Higher bytes that do not fit are dropped without notice, so the width must suffice.
void putNumber(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

template <std::size_t N>
void putBytes(std::string& out, const std::array<unsigned char, N>& bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

// Takes fields off the front of a view, which must outlive it. Each read checks the remaining
// length first; a read that returns false has consumed nothing and left its output as it was.
class Reader {
public:
    explicit Reader(std::string_view bytes) noexcept : rest_(bytes) {}

    bool number(std::uint64_t& value, int bytes) noexcept
    {
        if (rest_.size() < static_cast<std::size_t>(bytes)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Without the unsigned char step a byte such as 0x80 would spread its sign over the
            // higher bytes. The shift limits `bytes` to 8.
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
        }
        rest_.remove_prefix(static_cast<std::size_t>(bytes));
        return true;
    }

    bool signedNumber(std::int64_t& value) noexcept
    {
        std::uint64_t raw = 0;
        if (!number(raw, 8)) {
            return false;
        }
        value = static_cast<std::int64_t>(raw);
        return true;
    }

    template <std::size_t N>
    bool bytes(std::array<unsigned char, N>& out) noexcept
    {
        if (rest_.size() < N) {
            return false;
        }
        for (std::size_t i = 0; i < N; ++i) {
            out[i] = static_cast<unsigned char>(rest_[i]);
        }
        rest_.remove_prefix(N);
        return true;
    }

    bool text(std::string& out, std::size_t length)
    {
        if (rest_.size() < length) {
            return false;
        }
        out.assign(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return true;
    }

    bool atEnd() const noexcept { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The normalised paths a manifest gives: printable ASCII, lower case.
bool plausiblePath(std::string_view path) noexcept
{
    if (path.empty() || path.size() > kMaxVerifiedPathBytes) {
        return false;
    }
    for (const char c : path) {
        // Where char is signed, bytes above 0x7F are negative and fail the first comparison. A
        // space (0x20) is refused too.
        if (c < 0x21 || c > 0x7E || (c >= 'A' && c <= 'Z') || c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool entryVouchesFor(const VerifiedEntry& entry, const FileIdentity& identity, std::int64_t now) noexcept
{
    if (entry.identity != identity) {
        return false;
    }
    // A USN moves on every change the journal sees, whatever its program
    // did to the times; nobody can set it back.
    if (identity.journalId != 0) {
        return true;
    }
    // An entry dated later than now, as after the clock was set back, is refused; without the
    // first test its negative age would pass as recent. The limit itself already counts as too
    // old.
    return entry.verifiedAt <= now && now - entry.verifiedAt < kTrustWithoutJournal;
}

std::string encodeVerifiedRecord(const InstallIdentity& install, const std::vector<VerifiedEntry>& entries)
{
    std::string out(kMagic, sizeof kMagic);
    putNumber(out, kVersion, 4);
    putBytes(out, install);
    // The count is not limited here. VerifiedFiles::save trims the list to kMaxVerifiedEntries
    // beforehand, and a record claiming more is refused when decoded.
    putNumber(out, entries.size(), 4);
    for (const VerifiedEntry& entry : entries) {
        out.push_back(static_cast<char>(entry.place));
        // The length has one byte, so a path must be no longer than 255 bytes for the fields after
        // it to be found again.
        out.push_back(static_cast<char>(entry.path.size()));
        out += entry.path;
        putNumber(out, entry.identity.volumeSerial, 8);
        putBytes(out, entry.identity.fileId);
        putNumber(out, entry.identity.size, 8);
        putNumber(out, static_cast<std::uint64_t>(entry.identity.lastWriteTime), 8);
        putNumber(out, static_cast<std::uint64_t>(entry.identity.changeTime), 8);
        putNumber(out, entry.identity.journalId, 8);
        putNumber(out, static_cast<std::uint64_t>(entry.identity.usn), 8);
        putBytes(out, entry.sha256);
        putNumber(out, static_cast<std::uint64_t>(entry.verifiedAt), 8);
    }
    // checkValue runs before putNumber appends anything, so it covers exactly the bytes in front
    // of the trailer.
    putNumber(out, checkValue(out), 8);
    return out;
}

std::optional<std::vector<VerifiedEntry>> decodeVerifiedRecord(std::string_view bytes, const InstallIdentity& install)
{
    // The lower bound keeps size - 8 below from wrapping around.
    if (bytes.size() < 8 || bytes.size() > kMaxVerifiedRecordBytes) {
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - 8);
    Reader trailer(bytes.substr(body.size()));
    std::uint64_t storedCheck = 0;
    if (!trailer.number(storedCheck, 8) || storedCheck != checkValue(body)) {
        return std::nullopt;
    }

    Reader in(body);
    std::array<unsigned char, 4> magic{};
    std::uint64_t version = 0;
    InstallIdentity owner{};
    std::uint64_t count = 0;
    // Each read advances `in`, so the order of these conditions is the layout itself. The count is
    // limited before it is used to reserve memory, and a record of another install ends here.
    if (!in.bytes(magic) || std::string_view(reinterpret_cast<const char*>(magic.data()), 4) != "AWVF" ||
        !in.number(version, 4) || version != kVersion || !in.bytes(owner) || owner != install || !in.number(count, 4) ||
        count > kMaxVerifiedEntries) {
        return std::nullopt;
    }
    std::vector<VerifiedEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::set<std::pair<VerifiedPlace, std::string_view>> seen;
    for (std::uint64_t n = 0; n < count; ++n) {
        VerifiedEntry entry;
        std::uint64_t place = 0;
        std::uint64_t length = 0;
        // The place is compared as a number before it is cast to VerifiedPlace below, so no other
        // value gets into the enum.
        if (!in.number(place, 1) || (place != 'G' && place != 'S') || !in.number(length, 1) ||
            !in.text(entry.path, static_cast<std::size_t>(length)) || !plausiblePath(entry.path) ||
            !in.number(entry.identity.volumeSerial, 8) || !in.bytes(entry.identity.fileId) ||
            !in.number(entry.identity.size, 8) || !in.signedNumber(entry.identity.lastWriteTime) ||
            !in.signedNumber(entry.identity.changeTime) || !in.number(entry.identity.journalId, 8) ||
            !in.signedNumber(entry.identity.usn) || !in.bytes(entry.sha256) || !in.signedNumber(entry.verifiedAt)) {
            return std::nullopt;
        }
        entry.place = static_cast<VerifiedPlace>(place);
        entries.push_back(std::move(entry));
    }
    // Bytes left over mean that the count and the contents disagree, so the whole record is
    // refused.
    if (!in.atEnd()) {
        return std::nullopt;
    }
    // A separate pass, because `seen` holds views of the path strings: they are taken once the
    // entries have stopped moving, as a short string's characters can lie inside the object. One
    // path may occur under both places, but not twice under the same one.
    for (const VerifiedEntry& entry : entries) {
        if (!seen.emplace(entry.place, entry.path).second) {
            return std::nullopt;
        }
    }
    return entries;
}

}  // namespace aw::update
