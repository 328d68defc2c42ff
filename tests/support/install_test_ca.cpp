// Puts the tests' certificate authority into the machine's Root store, so
// WinHTTP trusts the loopback feed servers of tools/feed-server.sh. Wine
// consults the machine store in the registry; the user's "ROOT" store that
// CertOpenSystemStoreW opens is not enough there.
//   install_test_ca.exe <certificate.pem>
#include "common/unique_crypt.h"
#include "common/unique_resource.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Prints the thread's last error as it stands now, so call it directly after a failed Win32 call.
// The result is meant to be returned from wmain, where 1 means a failed step and 2 wrong usage.
int fail(const char* what)
{
    std::fprintf(stderr, "install_test_ca: %s failed (%lu)\n", what, ::GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: install_test_ca <certificate.pem>\n");
        return 2;
    }
    // Opened at the end so that tellg gives the size. A file that cannot be opened gives -1, which
    // is raised to 0 and then reported as a failed read.
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::string pem(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    if (pem.empty() || !in.read(pem.data(), static_cast<std::streamsize>(pem.size()))) {
        return fail("reading the certificate");
    }
    DWORD size = 0;
    // The first call has no buffer and only works out the size; the second decodes into a buffer
    // of that size. CRYPT_STRING_BASE64HEADER expects the BEGIN and END lines of a PEM file.
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
        return fail("decoding the certificate");
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
        return fail("decoding the certificate");
    }

    aw::UniqueRegKey key;
    // Opens the key or creates it when it is missing. Writing below HKEY_LOCAL_MACHINE needs the
    // matching rights.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\SystemCertificates\\Root", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return fail("opening the machine Root store key");
    }
    // The store works directly on the registry key opened above. `key` is declared first, so on
    // return the store is closed before the key.
    aw::UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key.get()));
    if (!store) {
        return fail("opening the machine Root store");
    }
    // Replacing an existing copy lets the program run again for the same certificate without
    // failing.
    if (!::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        return fail("adding the certificate");
    }
    return 0;
}
