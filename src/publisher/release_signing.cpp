/*
 * Creates, stores, reads and uses the ECDSA P-256 key that signs releases, through the CNG
 * functions that cng() supplies. A key starts in generateSigningKey or is rebuilt from its file by
 * signingKeyFromFileText, and then serves signManifest and publicKeyText. The private key's file
 * text and its parser share one format, a header line and a line of hexadecimal, so a change to
 * one needs the same change in the other. Private bytes held here on their way to or from the file
 * sit in Secret, which wipes them. Failures are raised as exceptions, so a returned key or text is
 * complete.
 */
#include "publisher/release_signing.h"

#include "common/cng_functions.h"
#include "common/unique_cng.h"
#include "publisher/console_output.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

namespace aw::publisher {

using aw::update::ReleaseKey;

namespace {

// Compared as a whole when a key file is read, so changing any character makes existing key files
// unreadable.
constexpr std::string_view kPrivateKeyHeader = "AshgroveWarden-ReleasePrivateKey/1";
// An 8-byte head, magic and key length, then three numbers of 32 bytes: 8 + 96 = 104. The public
// blob lacks d, hence 8 + 64 = 72.
constexpr std::size_t kPrivateBlobBytes = 104;  // "ECS2", 32, X, Y, d
constexpr std::size_t kPublicBlobBytes = 72;    // "ECS1", 32, X, Y
// P-256 signatures are r and s of 32 bytes each. Wine reports 32 when asked
// for the size yet writes 64, so the size is never asked.
constexpr ULONG kSignatureBytes = 64;

// Turns a missing library into a PublishError, so callers can use the table without a null check
// of their own.
const aw::CngFunctions& cng()
{
    const aw::CngFunctions* functions = aw::cngFunctions();
    if (functions == nullptr) {
        raisePublishError(L"cannot load the system's CNG library (bcrypt.dll)");
    }
    return *functions;
}

aw::UniqueCngProvider openEcdsaProvider()
{
    aw::UniqueCngProvider provider;
    if (!BCRYPT_SUCCESS(cng().openAlgorithmProvider(provider.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        raisePublishError(L"cannot open the ECDSA P-256 provider");
    }
    return provider;
}

// Holds bytes of the private key and wipes them before their memory is
// given back, on every path out. Sized before it is filled and never grown,
// so no reallocation leaves a copy behind; a move hands the one buffer on.
template <typename Bytes>
class Secret {
public:
    explicit Secret(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    // SecureZeroMemory is used because a compiler may drop a plain memset on memory about to be
    // freed. It covers size() bytes, not the capacity, so shrinking the contents first would leave
    // the cut-off tail unwiped.
    ~Secret() { ::SecureZeroMemory(bytes_.data(), bytes_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // Move assignment would replace the target's bytes without wiping them, so only move
    // construction is offered.
    Secret& operator=(Secret&&) = delete;

    Bytes& operator*() noexcept { return bytes_; }
    const Bytes& operator*() const noexcept { return bytes_; }
    Bytes* operator->() noexcept { return &bytes_; }
    const Bytes* operator->() const noexcept { return &bytes_; }

private:
    Bytes bytes_;
};

// Used for the public blob, which needs no wiping. The size written must equal the expected one
// exactly, since the callers' text has a fixed length.
std::vector<unsigned char> exportBlob(const ReleaseKey& key, const wchar_t* blobType, std::size_t expected)
{
    std::vector<unsigned char> blob(expected);
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(
            cng().exportKey(key.handle(), nullptr, blobType, blob.data(), static_cast<ULONG>(blob.size()), &size, 0)) ||
        size != expected) {
        raisePublishError(L"cannot export the release key");
    }
    return blob;
}

// The private key file's text: a first line naming the format, then the
// 104-byte CNG private key blob in hexadecimal.
Secret<std::string> privateKeyFileText(const ReleaseKey& signingKey)
{
    // Exported straight into its owner: a failed export throws with the
    // partial blob already owned.
    Secret<std::vector<unsigned char>> blob{std::vector<unsigned char>(kPrivateBlobBytes)};
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(cng().exportKey(signingKey.handle(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob->data(),
                                        static_cast<ULONG>(blob->size()), &size, 0)) ||
        size != kPrivateBlobBytes) {
        raisePublishError(L"cannot export the release key");
    }
    // The hexadecimal form reveals the key as much as the blob does, so it gets an owner that
    // wipes it too.
    const Secret<std::string> hex{aw::update::encodeHex(blob->data(), blob->size())};
    Secret<std::string> text{std::string()};
    // Reserves the whole text at once, 34 + 1 + 208 + 1 = 244 characters, so that the appends
    // below never reallocate and leave part of the key in freed memory. Anything added to the
    // format must be counted here.
    text->reserve(kPrivateKeyHeader.size() + 1 + hex->size() + 1);
    *text += kPrivateKeyHeader;
    *text += '\n';
    *text += *hex;
    *text += '\n';
    return text;
}

// The format's lines end in a line feed; a carriage return before it, as an
// editor or a copy on Windows may add, changes nothing.
std::string_view withoutCarriageReturn(std::string_view line) noexcept
{
    // Takes off one carriage return at most; the empty check comes first because back() on an
    // empty view is undefined.
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

ReleaseKey generateSigningKey()
{
    aw::UniqueCngProvider provider = openEcdsaProvider();
    aw::UniqueCngKey key;
    // CNG does not let a new key pair be used until it is finalized, so both calls must succeed
    // before the key is handed out.
    if (!BCRYPT_SUCCESS(cng().generateKeyPair(provider.get(), key.put(), 256, 0)) ||
        !BCRYPT_SUCCESS(cng().finalizeKeyPair(key.get(), 0))) {
        raisePublishError(L"cannot create a P-256 key pair");
    }
    // The provider goes along with the key, so its handle is not closed when this function
    // returns.
    return ReleaseKey(std::move(provider), std::move(key));
}

std::string publicKeyText(const ReleaseKey& signingKey)
{
    const std::vector<unsigned char> blob = exportBlob(signingKey, BCRYPT_ECCPUBLIC_BLOB, kPublicBlobBytes);
    return aw::update::encodeHex(blob.data(), blob.size());
}

// Goes through the public key text, so the result carries no private half and can check signatures
// but not make them.
ReleaseKey verifyingKey(const ReleaseKey& signingKey)
{
    return aw::update::importReleaseKey(publicKeyText(signingKey));
}

std::string signManifest(const ReleaseKey& signingKey, std::string_view body)
{
    aw::update::Sha256 hash;
    // Only the body is hashed. The signature line put in front of it below is not covered, so a
    // reader must split it off before checking.
    hash.add(body);
    std::array<unsigned char, 32> digest = hash.finish();
    std::array<unsigned char, kSignatureBytes> signature{};
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(cng().signHash(signingKey.handle(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                       signature.data(), kSignatureBytes, &written, 0))) {
        raisePublishError(L"cannot sign the manifest");
    }
    // The 64 signature bytes become 128 hexadecimal characters on a line of their own, and the
    // body follows byte for byte; any change to it after this point breaks the signature.
    std::string manifest = aw::update::encodeHex(signature.data(), signature.size());
    manifest += '\n';
    manifest += body;
    return manifest;
}

// Accepts the text privateKeyFileText makes, with carriage returns before the line feeds and extra
// line ends at the close allowed. Anything else after the key, even a space, is refused.
ReleaseKey signingKeyFromFileText(std::string_view text)
{
    const std::size_t headerEnd = text.find('\n');
    std::string_view hex =
        headerEnd == std::string_view::npos ? std::string_view() : text.substr(headerEnd + 1, kPrivateBlobBytes * 2);
    // The order matters: the first test stops the others from doing arithmetic on npos. With plain
    // line feeds the header ends at 34, the key fills 35 to 242, and the last test looks from 243
    // on. substr cuts a short key short without throwing, leaving its length for isHexText to
    // judge.
    if (headerEnd == std::string_view::npos || withoutCarriageReturn(text.substr(0, headerEnd)) != kPrivateKeyHeader ||
        !aw::update::isHexText(hex, kPrivateBlobBytes * 2) ||
        text.substr(headerEnd + 1 + hex.size()).find_first_not_of("\r\n") != std::string_view::npos) {
        raisePublishError(L"the file is not a release private key made by keygen");
    }
    Secret<std::vector<unsigned char>> blob{aw::update::decodeHex(hex)};
    aw::UniqueCngProvider provider = openEcdsaProvider();
    aw::UniqueCngKey key;
    const NTSTATUS status = cng().importKeyPair(provider.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.put(),
                                                blob->data(), static_cast<ULONG>(blob->size()), 0);
    // The text had the right shape by now, so a refusal here means that CNG does not accept the
    // numbers in it as a key.
    if (!BCRYPT_SUCCESS(status)) {
        raisePublishError(L"the release private key is damaged");
    }
    return ReleaseKey(std::move(provider), std::move(key));
}

// Prepares the access list and the key text before creating the file, so a failure in either
// leaves nothing on disk.
void writeNewPrivateKeyFile(const std::wstring& path, const ReleaseKey& signingKey)
{
    // Only the current user may open the file: a protected list with one
    // entry, like a private key file kept at mode 0600.
    aw::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        raiseSystemError(L"cannot read the current user", ::GetLastError());
    }
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The call above has no buffer and is expected to fail; it is made for the size it reports. A
    // size still at 0 means that it failed for another reason.
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
        raiseSystemError(L"cannot read the current user", ::GetLastError());
    }
    aw::UniqueLocalPtr<wchar_t*> sidText;
    // The SID pointer leads into the user buffer, which must therefore stay alive and unchanged
    // until the text is made.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sidText.put())) {
        raiseSystemError(L"cannot read the current user", ::GetLastError());
    }
    // D:P starts an access list that takes no entries from the parent folder; the one entry allows
    // (A) full file access (FA) to the user's SID.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sidText.get()) + L")";
    aw::UniqueLocalPtr<PSECURITY_DESCRIPTOR> descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.put(),
                                                                nullptr)) {
        raiseSystemError(L"cannot describe the key file's access", ::GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};

    const Secret<std::string> text = privateKeyFileText(signingKey);
    const std::wstring longPath = aw::update::toLongPath(path);
    // The access list is applied as the file is created, so there is no moment with wider access.
    // CREATE_NEW makes the check for an existing file and the creation one step, and share mode 0
    // keeps others from opening it during the write.
    aw::UniqueHandle file(
        ::CreateFileW(longPath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            raisePublishError(L"the private key file already exists; keygen never overwrites a key");
        }
        raiseSystemError(L"cannot create the private key file", error);
    }
    DWORD written = 0;
    // The && chain stops at the first failure: a short write counts as one, and the flush is tried
    // only after all bytes were taken.
    const BOOL wrote = ::WriteFile(file.get(), text->data(), static_cast<DWORD>(text->size()), &written, nullptr) &&
                       written == text->size() && ::FlushFileBuffers(file.get());
    // Saved at once, because closing and deleting the file may change the last error.
    const DWORD error = ::GetLastError();
    // Closed before the delete below, which would fail while this handle, opened without sharing,
    // is still open. Deleting the partial file also lets keygen use the same path again.
    file.reset();
    if (!wrote) {
        ::DeleteFileW(longPath.c_str());
        raiseSystemError(L"cannot write the private key file", error);
    }
}

ReleaseKey readPrivateKeyFile(const std::wstring& path)
{
    aw::UniqueHandle file(::CreateFileW(aw::update::toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!file) {
        raiseSystemError(L"cannot open the private key file", ::GetLastError());
    }
    // Far more than a key file holds; the rest stays zero.
    Secret<std::string> text{std::string(1024, '\0')};
    DWORD read = 0;
    if (!::ReadFile(file.get(), text->data(), static_cast<DWORD>(text->size()), &read, nullptr)) {
        raiseSystemError(L"cannot read the private key file", ::GetLastError());
    }
    // Passes just the bytes read, as a view, so no unwiped copy of the key is made. An empty file
    // gives an empty view, which is refused for lack of a header line.
    return signingKeyFromFileText(std::string_view(text->data(), read));
}

}  // namespace aw::publisher
