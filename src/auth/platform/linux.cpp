// Linux: the Secret Service (the desktop keyring) through libsecret, as one password item with
// the attributes service and account.
#include "auth/refresh_token_store.hpp"

#include <libsecret/secret.h>

namespace varn::auth {
namespace {

// Items match on the two string attributes; the null entry ends the attribute list, and the
// trailing zeros fill the schema's remaining fields.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.plovanti.Varn.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Keeps the message and frees the GError. A null error, as when a call fails without setting one,
// gives a generic text instead.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

// Overrides only the three raw operations, so presence comes from load(), and unlock() and
// watch_unlock() keep the base defaults.
class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}

  // A lookup that finds nothing returns null without an error, which becomes an empty optional.
  Result<std::optional<std::string>> load() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                account_.c_str(), nullptr);
    if (error) return err(take_error(error));
    if (!secret) return std::optional<std::string>();
    // Copied before the secret is freed with secret_password_free, which it requires.
    std::string out = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  }

  // Stores into the default collection with the label "service account", e.g. "plovanti-varn
  // refresh-token". An item with the same attributes is updated rather than duplicated.
  Result<Unit> save(const std::string& value) override {
    GError* error = nullptr;
    const std::string label = service_ + " " + account_;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                   nullptr, &error, "service", service_.c_str(), "account",
                                                   account_.c_str(), nullptr);
    // A FALSE result without a GError still fails, with the generic text.
    if (!ok || error) return err(take_error(error));
    return Unit{};
  }

  Result<Unit> remove() override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account_.c_str(),
                               nullptr);
    // A missing item is no error: clear reports FALSE without setting one.
    if (error) return err(take_error(error));
    return Unit{};
  }

 private:
  std::string service_;
  std::string account_;
};

}  // namespace

// Empty names are refused before any call reaches the service.
Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                       const std::string& account) {
  if (service.empty() || account.empty()) return err("service and account must not be empty");
  return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>(service, account));
}

}  // namespace varn::auth
