// Windows: one generic credential of the Credential Manager, blob in UTF-16LE without a NUL.
#include "auth/platform/platform.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "base/text/utf.hpp"

#include <windows.h>
#include <wincred.h>

namespace varn::auth {

using base::err;
using base::Result;
using base::Unit;

namespace {

// Shown as the credential's comment in the Credential Manager; load and remove look up by target
// name and type only, so this text never affects a lookup.
constexpr const wchar_t* kComment = L"plovanti Varn 0.3.0 refresh token";

// Overrides only the three raw operations, so presence comes from load(), and unlock() and
// watch_unlock() keep the base defaults.
class CredentialManagerStore final : public CredentialStore {
 public:
  CredentialManagerStore(std::wstring target, std::wstring user) : target_(std::move(target)), user_(std::move(user)) {}

  // A missing credential is an empty optional, not an error. The blob is read as UTF-16LE and then
  // converted to UTF-8, and either step can fail with its own text.
  Result<std::optional<std::string>> load() override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return err(base::os::win32_error_text(code));
    }
    // The blob is copied before CredFree releases the buffer it points into.
    const std::string bytes(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    CredFree(cred);
    auto units = base::text::utf16le_bytes(bytes);
    if (!units) return err(units.error());
    auto decoded = base::text::utf16_to_utf8(*units);
    if (!decoded) return err(decoded.error());
    return std::optional<std::string>(std::move(decoded).value());
  }

  Result<Unit> save(const std::string& secret) override {
    auto units = base::text::utf8_to_utf16(secret);
    if (!units) return err(units.error());
    std::string blob;
    // Low byte first: 'A' (0x0041) becomes the bytes 0x41, 0x00. No terminating NUL is appended,
    // which matches what load() expects to read back.
    for (char16_t u : *units) {
      blob.push_back(static_cast<char>(u & 0xFF));
      blob.push_back(static_cast<char>(u >> 8));
    }
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.Flags = 0;
    cred.TargetName = const_cast<LPWSTR>(target_.c_str());
    cred.UserName = const_cast<LPWSTR>(user_.c_str());
    cred.Comment = const_cast<LPWSTR>(kComment);
    // Enterprise persistence keeps the credential across logon sessions and lets it roam with a
    // roaming profile.
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Writing with the same target name and type replaces the existing credential, so saving again
    // overwrites the earlier token.
    if (!CredWriteW(&cred, 0)) return err(base::os::win32_error_text(GetLastError()));
    return Unit{};
  }

  Result<Unit> remove() override {
    // A credential that is already gone counts as removed.
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      if (code != ERROR_NOT_FOUND) return err(base::os::win32_error_text(code));
    }
    return Unit{};
  }

 private:
  std::wstring target_;
  std::wstring user_;
};

}  // namespace

Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                        const std::string& account) {
  if (service.empty() || account.empty()) return err("service and account must not be empty");
  // The target is the account, then a dot, then the service: "refresh-token" and "plovanti-varn"
  // give "refresh-token.plovanti-varn".
  auto target = base::os::wide_exact(account + "." + service);
  auto user = base::os::wide_exact(account);
  // A failure of either conversion is reported with this one message.
  if (!target || !user) return err("service and account must be valid UTF-8");
  return std::shared_ptr<CredentialStore>(
      std::make_shared<CredentialManagerStore>(std::move(target).value(), std::move(user).value()));
}

}  // namespace varn::auth
