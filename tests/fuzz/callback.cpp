// The sign-in callback server's input: a Host header, a NUL, then the request target (path and
// query string) as the web view sends it. The request goes through the same checks and handlers
// as a real one; "STATE" and "TICKET" in the query stand for the pending sign-in's state and the
// start ticket, so that inputs reach the code exchange.
#include <httplib.h>

#include <memory>
#include <string>

#include "input.hpp"
#include "oidc/callback_server.hpp"
#include "oidc/oidc.hpp"
#include "shell/headless_shell.hpp"

namespace {

constexpr const char* kIssuer = "http://127.0.0.1:9/realms/test";

base::Result<net::Response> Provider(const net::Request& request) {
    if (request.url.ends_with("/.well-known/openid-configuration")) {
        const std::string base = kIssuer;
        return net::Response{200, {{"Content-Type", "application/json"}},
                             R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base + R"(/auth",)" +
                                 R"("token_endpoint":")" + base + R"(/token","jwks_uri":")" + base + R"(/certs",)" +
                                 R"("id_token_signing_alg_values_supported":["RS256","ES256","EdDSA"]})"};
    }
    if (request.url.ends_with("/certs")) return net::Response{200, {}, R"({"keys":[]})"};
    return net::Response{400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})"};
}

struct Session {
    shell::HeadlessShell shell;
    std::shared_ptr<oidc::OIDC> record;
    oidc::CallbackHandler handler;
    int port = 0;

    Session() {
        oidc::Options options;
        options.issuer = kIssuer;
        options.clientID = "file-manager";
        options.clientSecret = "fuzz";
        options.pageOrigin = "app://zovarez";
        options.transport = Provider;
        record = std::make_shared<oidc::OIDC>(shell::Context(shell), std::move(options));
        if (!record->Start()) std::abort();
        handler = record->setupHandlers();
        port = record->Port();
    }
};

std::string Ticket(const std::string& signInURL) {
    const auto at = signInURL.find("ticket=");
    return at == std::string::npos ? std::string() : signInURL.substr(at + 7);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    const auto [host, target] = fuzz::SplitAtNul(fuzz::Text(data, size));
    (void)oidc::LoopbackHost(host, session.port);

    // A sign-in pending, as the pages' start leaves it.
    const std::string ticket = Ticket(session.record->SignInURL());
    oidc::CallbackRequest start{"GET", "/", {{"ticket", ticket}}};
    const auto started = session.handler(start);
    httplib::Params redirect;
    if (const auto query = started.location.find('?'); query != std::string::npos) {
        httplib::detail::parse_query_text(started.location.substr(query + 1), redirect);
    }
    const auto state = redirect.find("state");

    std::string path(target);
    std::string query;
    if (const auto mark = path.find('?'); mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.resize(mark);
    }
    ReplaceAll(query, "TICKET", ticket);
    if (state != redirect.end()) ReplaceAll(query, "STATE", state->second);
    oidc::CallbackRequest request;
    request.method = "GET";
    request.path = httplib::detail::decode_url(path, false);
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    for (const auto& [key, value] : params) request.query.emplace_back(key, value);
    (void)session.handler(request);
    return 0;
}
