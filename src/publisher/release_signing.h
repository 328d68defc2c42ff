// The publisher's half of the release key: key pairs made with CNG, the
// private key's file, and the signature line of a manifest. Never part of
// the launcher, which only ever holds the public half.
#pragma once

#include "update/manifest/release_key.h"

#include <string>
#include <string_view>

namespace aw::publisher {

// A new ECDSA P-256 key pair. The private key stays in the returned key;
// the type is the launcher's, which holds a provider and one key handle.
aw::update::ReleaseKey generateSigningKey();

// The 144 lower-case hexadecimal characters of the public key blob, as
// "source.ini" and the AW_DEFAULT_RELEASE_PUBLIC_KEY build setting take it.
std::string publicKeyText(const aw::update::ReleaseKey& signingKey);

// The public half, imported the way the launcher imports it.
aw::update::ReleaseKey verifyingKey(const aw::update::ReleaseKey& signingKey);

// A manifest: the signature line over `body` (128 hexadecimal characters,
// r then s), a line feed, then `body` itself.
std::string signManifest(const aw::update::ReleaseKey& signingKey, std::string_view body);

// The private key from its file's text: a first line naming the format, then
// the 104-byte CNG private key blob in hexadecimal. Lines may end in CR LF.
aw::update::ReleaseKey signingKeyFromFileText(std::string_view text);

// Writes the private key to a file that must not exist yet, readable only
// by the current user. Throws PublishError or the engine's Failure and leaves no file behind.
void writeNewPrivateKeyFile(const std::wstring& path, const aw::update::ReleaseKey& signingKey);
aw::update::ReleaseKey readPrivateKeyFile(const std::wstring& path);

}  // namespace aw::publisher
