#include "mdm/broker_helper.hpp"

#include "base/json/read.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "mdm/platform/platform.hpp"

#include <system_error>

namespace varn::mdm {

using base::err;
using base::Result;

namespace {

struct BrokerOutput {
  std::string idToken;
};

std::string limit_seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i > 0) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count only before a quote: doubled there, plus one to escape the quote.
      if (c == '"')
        line.append(backslashes * 2 + 1, '\\');
      else
        line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');  // before the closing quote
    line += '"';
  }
  return line;
}

Result<std::filesystem::path> locate_broker_helper_in(const Result<std::filesystem::path>& exe) {
  if (!exe) return err("current_exe failed: " + exe.error());
  const std::filesystem::path dir = exe->parent_path();
  if (dir.empty()) return err("could not resolve install directory for broker helper");
  std::filesystem::path helper = dir / kBrokerHelperFile;
  std::error_code ec;
  const auto status = std::filesystem::status(helper, ec);
  if (ec || !std::filesystem::exists(status)) {
    const auto text = helper.u8string();
    return err("MSAL broker helper not found at " + std::string(text.begin(), text.end()) +
               " — is the sidecar bundled?");
  }
  return helper;
}

Result<std::filesystem::path> locate_broker_helper() { return locate_broker_helper_in(current_exe()); }

Result<std::string> interpret_helper_run(const ProcessRun& run, std::chrono::milliseconds limit) {
  switch (run.end) {
    case ProcessRun::End::LaunchFailed: return err("Failed to launch MSAL broker helper: " + run.error);
    case ProcessRun::End::WaitFailed: return err("Failed to wait for MSAL broker helper: " + run.error);
    case ProcessRun::End::TimedOut: return err("MSAL broker helper timed out after " + limit_seconds(limit) + "s");
    case ProcessRun::End::Exited: break;
  }
  if (run.exit_code != 0) {
    const std::string_view message = base::text::is_valid_utf8(run.err) ? base::text::trim(run.err)
                                                                        : std::string_view();
    return err("MSAL broker helper failed: " + std::string(message));
  }
  static const auto schema = base::json::record<BrokerOutput>("BrokerOutput",
                                                              base::json::field("idToken", &BrokerOutput::idToken));
  // The reader's descriptions never quote the input, so a token cannot leak into the text.
  auto output = base::json::read(run.out, schema);
  if (!output) return err("Failed to parse MSAL broker helper output: " + output.error());
  return std::move(output->idToken);
}

Result<std::string> run_broker_helper(const std::string& client_id, const BrokerHelperDeps& deps) {
  if (client_id.empty()) return err("Microsoft Entra client id is empty");
  auto helper = deps.locate ? deps.locate() : locate_broker_helper();
  if (!helper) return err(helper.error());
  std::shared_ptr<ProcessRunner> own;
  ProcessRunner* runner = deps.runner;
  if (!runner) {
    own = make_platform_process_runner();
    runner = own.get();
  }
  // Separate arguments: the identifier comes from the service and never becomes a flag or a
  // command of its own.
  ProcessRun run = runner->run(*helper, {"--client-id", client_id}, deps.limit);
  // The administrator needs to know which file would not start.
  if (run.end == ProcessRun::End::LaunchFailed) {
    const auto text = helper->u8string();
    run.error = std::string(text.begin(), text.end()) + ": " + run.error;
  }
  return interpret_helper_run(run, deps.limit);
}

}  // namespace varn::mdm
