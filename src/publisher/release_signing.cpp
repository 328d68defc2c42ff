#include "publisher/release_signing.h"

#include "common/cng_functions.h"
#include "publisher/console_output.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

namespace aw::publisher {

using aw::update::raiseFailure;
using aw::update::ReleaseKey;

namespace {

constexpr std::string_view kPrivateKeyHeader = "AshgroveWarden-ReleasePrivateKey/1";
constexpr std::size_t kPrivateBlobBytes = 104;  // "ECS2", 32, X, Y, d
constexpr std::size_t kPublicBlobBytes = 72;    // "ECS1", 32, X, Y
// P-256 signatures are r and s of 32 bytes each. Wine reports 32 when asked
// for the size yet writes 64, so the size is never asked.
constexpr ULONG kSignatureBytes = 64;

const aw::CngFunctions& cng()
{
    const aw::CngFunctions* functions = aw::cngFunctions();
    if (functions == nullptr) {
        raiseFailure(L"cannot load the system's CNG library (bcrypt.dll)");
    }
    return *functions;
}

aw::UniqueCngProvider openEcdsaProvider()
{
    aw::UniqueCngProvider provider;
    if (!BCRYPT_SUCCESS(cng().openAlgorithmProvider(provider.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        raiseFailure(L"cannot open the ECDSA P-256 provider");
    }
    return provider;
}

std::vector<unsigned char> exportBlob(const ReleaseKey& key, const wchar_t* blobType, std::size_t expected)
{
    std::vector<unsigned char> blob(expected);
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(
            cng().exportKey(key.handle(), nullptr, blobType, blob.data(), static_cast<ULONG>(blob.size()), &size, 0)) ||
        size != expected) {
        raiseFailure(L"cannot export the release key");
    }
    return blob;
}

// Clears a secret before its memory is given back.
template <typename Bytes>
void wipe(Bytes& bytes) noexcept
{
    ::SecureZeroMemory(bytes.data(), bytes.size());
}

}  // namespace

ReleaseKey generateSigningKey()
{
    aw::UniqueCngProvider provider = openEcdsaProvider();
    aw::UniqueCngKey key;
    if (!BCRYPT_SUCCESS(cng().generateKeyPair(provider.get(), key.put(), 256, 0)) ||
        !BCRYPT_SUCCESS(cng().finalizeKeyPair(key.get(), 0))) {
        raiseFailure(L"cannot create a P-256 key pair");
    }
    return ReleaseKey(std::move(provider), std::move(key));
}

std::string publicKeyText(const ReleaseKey& signingKey)
{
    const std::vector<unsigned char> blob = exportBlob(signingKey, BCRYPT_ECCPUBLIC_BLOB, kPublicBlobBytes);
    return aw::update::encodeHex(blob.data(), blob.size());
}

ReleaseKey verifyingKey(const ReleaseKey& signingKey)
{
    return aw::update::importReleaseKey(publicKeyText(signingKey));
}

std::string signManifest(const ReleaseKey& signingKey, std::string_view body)
{
    aw::update::Sha256 hash;
    hash.add(body);
    std::array<unsigned char, 32> digest = hash.finish();
    std::array<unsigned char, kSignatureBytes> signature{};
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(cng().signHash(signingKey.handle(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                       signature.data(), kSignatureBytes, &written, 0))) {
        raiseFailure(L"cannot sign the manifest");
    }
    std::string manifest = aw::update::encodeHex(signature.data(), signature.size());
    manifest += '\n';
    manifest += body;
    return manifest;
}

std::string privateKeyFileText(const ReleaseKey& signingKey)
{
    std::vector<unsigned char> blob = exportBlob(signingKey, BCRYPT_ECCPRIVATE_BLOB, kPrivateBlobBytes);
    std::string text(kPrivateKeyHeader);
    text += '\n';
    text += aw::update::encodeHex(blob.data(), blob.size());
    text += '\n';
    wipe(blob);
    return text;
}

ReleaseKey signingKeyFromFileText(std::string_view text)
{
    const std::size_t headerEnd = text.find('\n');
    std::string_view hex =
        headerEnd == std::string_view::npos ? std::string_view() : text.substr(headerEnd + 1, kPrivateBlobBytes * 2);
    if (headerEnd == std::string_view::npos || text.substr(0, headerEnd) != kPrivateKeyHeader ||
        !aw::update::isHexText(hex, kPrivateBlobBytes * 2) ||
        text.substr(headerEnd + 1 + hex.size()).find_first_not_of("\r\n") != std::string_view::npos) {
        raiseFailure(L"the file is not a release private key made by keygen");
    }
    std::vector<unsigned char> blob = aw::update::decodeHex(hex);
    aw::UniqueCngProvider provider = openEcdsaProvider();
    aw::UniqueCngKey key;
    const NTSTATUS status = cng().importKeyPair(provider.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.put(), blob.data(),
                                                static_cast<ULONG>(blob.size()), 0);
    wipe(blob);
    if (!BCRYPT_SUCCESS(status)) {
        raiseFailure(L"the release private key is damaged");
    }
    return ReleaseKey(std::move(provider), std::move(key));
}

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
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
        raiseSystemError(L"cannot read the current user", ::GetLastError());
    }
    aw::UniqueLocalPtr<wchar_t*> sidText;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sidText.put())) {
        raiseSystemError(L"cannot read the current user", ::GetLastError());
    }
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sidText.get()) + L")";
    aw::UniqueLocalPtr<PSECURITY_DESCRIPTOR> descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.put(),
                                                                nullptr)) {
        raiseSystemError(L"cannot describe the key file's access", ::GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};

    std::string text = privateKeyFileText(signingKey);
    const std::wstring longPath = aw::update::toLongPath(path);
    aw::UniqueHandle file(
        ::CreateFileW(longPath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        wipe(text);
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            raiseFailure(L"the private key file already exists; keygen never overwrites a key");
        }
        raiseSystemError(L"cannot create the private key file", error);
    }
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size() && ::FlushFileBuffers(file.get());
    const DWORD error = ::GetLastError();
    wipe(text);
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
    std::string text(1024, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) {
        raiseSystemError(L"cannot read the private key file", ::GetLastError());
    }
    text.resize(read);
    ReleaseKey key = signingKeyFromFileText(text);
    wipe(text);
    return key;
}

}  // namespace aw::publisher
