#pragma once
// The adapters of this build's platform, chosen by the start-up code.
#include "auth/credential_store.hpp"
#include "base/runtime/result.hpp"

#include <memory>
#include <string>

namespace varn::auth {

// The platform's store for one service and account; an error when the entry cannot be
// described.
base::Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                              const std::string& account);

}  // namespace varn::auth
