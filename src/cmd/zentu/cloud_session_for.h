// The cloud session of the configuration's cloud remote for the commands that talk to the
// account (status, profile, start --profile): which remote, its stored secret, and a time
// limit for the whole command's requests.
#pragma once

#include <memory>
#include <string>

#include "client/cloud/cloud_session.h"
#include "net/http_client.h"

namespace zentu::cli {

struct AccountSession {
  std::shared_ptr<client::CloudSession> session;
  net::Context ctx;  // ends 30 s after the session was made
};

// The remote named "cloud" when it is a cloud remote, else some cloud remote of the file at
// `path`. Ends the process through die when the file cannot be read, when there is no cloud
// remote ("not signed in") or when its token cannot be read. Rotated refresh tokens are
// stored back in the token store.
AccountSession cloudSessionFor(const std::string& path);

}  // namespace zentu::cli
