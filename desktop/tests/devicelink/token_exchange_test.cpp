/*
 * Checks redeem_code, which POSTs a code, its PKCE verifier and the redirect address as compact
 * JSON to a server's token path. It returns the token from the reply or a failure text. Each test
 * starts a local TokenServer over TLS signed by the test authority and passes that authority's PEM
 * as the only trusted roots. It then checks both the result and the requests the server recorded.
 * The cases cover the body's form, reply statuses and shapes, size and time limits, redirects,
 * trust and an unreachable server, and last that the built-in roots equal the build machine's
 * bundle.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "devicelink/root_certificates.hpp"
#include "devicelink/token_exchange.hpp"
#include "peak_memory.hpp"
#include "shell/input_nesting.hpp"
#include "test_tls.hpp"

namespace pexil::devicelink {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::TestAuthority;
using testing::TokenServer;

// 86 base64url characters, the length Pkce::create gives a verifier.
constexpr const char* kVerifier =
    "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXkdBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

// The keys must come in this order, with the values JSON-escaped: the quote in the code is written
// with a backslash. An empty code is still sent as an empty string.
TEST(TokenExchange, BodyHasCodeVerifierAndRedirectInThisOrder) {
  EXPECT_EQ(token_exchange_body("c\"1", "v", "http://127.0.0.1:9/cb"),
            R"({"code":"c\"1","code_verifier":"v","redirect_uri":"http://127.0.0.1:9/cb"})");
  EXPECT_EQ(token_exchange_body("", "v", "r"),
            R"({"code":"","code_verifier":"v","redirect_uri":"r"})");
}

TEST(TokenExchange, PostsTheCompactBodyAsJsonToTheTokenAddress) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"tok-1"})"};
  });
  // The trailing slashes on the address do not reach the path, which must be exactly
  // /api/auth/device-link/token.
  const auto token =
      redeem_code(server.address() + "///", "the code", kVerifier, "http://127.0.0.1:5555/cb",
                  TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "tok-1");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/auth/device-link/token");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, std::string(R"({"code":"the code","code_verifier":")") + kVerifier +
                              R"(","redirect_uri":"http://127.0.0.1:5555/cb"})");
  // The request carries neither an Authorization nor a User-Agent header.
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("User-Agent"));
}

TEST(TokenExchange, AnswersTheTokenOrTheFailureTextOfTheReply) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string text;  // the token, or the failure text
  };
  // Any status from 200 to 299 counts as success, and then the token must be a JSON string inside
  // a top-level object. An empty string is accepted, while a number, null, a missing key or a
  // reply that is not an object all give the same failure. Other statuses fail with the status and
  // its reason phrase without reading the body, so a token in a 401 reply is ignored. The last
  // body opens 100,000 arrays, and the nesting limit is reported instead of a parse error about
  // its unfinished end.
  const Case cases[] = {
      {200, R"({"token":"abc","user":"ann"})", true, "abc"},
      {200, R"({"token":""})", true, ""},
      {201, R"({"token":"made"})", true, "made"},
      {299, R"({"token":"edge"})", true, "edge"},
      {200, R"({"token":42})", false, "server returned no token"},
      {200, R"({"token":null})", false, "server returned no token"},
      {200, R"(["token"])", false, "server returned no token"},
      {200, R"({})", false, "server returned no token"},
      {200, R"("token")", false, "server returned no token"},
      {401, R"({"token":"ignored"})", false, "server refused the code (401 Unauthorized)"},
      {400, "", false, "server refused the code (400 Bad Request)"},
      {500, "", false, "server refused the code (500 Internal Server Error)"},
      {599, "", false, "server refused the code (599 <unknown status code>)"},
      {200, R"({"token":"deep","more":)" + std::string(100'000, '[') + "}", false,
       "the reply nests deeper than " + std::to_string(shell::kMaxInputNesting) + " levels"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so each case's recorded requests start empty.
    TokenServer server([&](const RecordedRequest&) {
      return TokenServer::Reply{c.status, c.body};
    });
    const auto token = redeem_code(server.address(), "code", kVerifier, "http://127.0.0.1:1/cb",
                                   TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit);
    ASSERT_EQ(token.ok(), c.ok) << c.status << " " << c.body;
    EXPECT_EQ(c.ok ? *token : token.error(), c.text) << c.status << " " << c.body;
  }
}

TEST(TokenExchange, ABodyThatIsNotJsonFailsWithTheReadersText) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, "<html>not json</html>"};
  });
  const auto token = redeem_code(server.address(), "code", kVerifier, "http://127.0.0.1:1/cb",
                                 TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit);
  ASSERT_FALSE(token.ok());
  // Only the reader's "parse error" wording is checked, not its full text.
  EXPECT_NE(token.error().find("parse error"), std::string::npos) << token.error();
}

// A reply that never ends is cut at its bound, long before the exchange's time limit, and
// what the exchange held stays within that bound and a little room for the test's server.
TEST(TokenExchange, AReplyWithoutEndFailsAtItsBoundWithinBoundedMemory) {
  // The server sends the body's first character, one space, over and over without ending.
  TokenServer server([](const RecordedRequest&) {
    TokenServer::Reply reply{200, " "};
    reply.without_end = true;
    return reply;
  });
  // Starts as an ok value so that the failure checked below must come from redeem_code.
  Result<std::string> token = std::string();
  const auto growth = pexil::testing::peak_memory_growth([&] {
    token = redeem_code(server.address(), "code", kVerifier, "http://127.0.0.1:1/cb",
                        TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit);
  });
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "Maximum file size exceeded: the response body is longer than " +
                               std::to_string(kMostTokenReplyBytes) + " bytes");
  ASSERT_TRUE(growth) << "the peak of resident memory cannot be read here";
  // The growth of peak resident memory during the call must stay under the body bound plus
  // kMemoryRoom; holding the whole endless reply would exceed it.
  EXPECT_LT(*growth, kMostTokenReplyBytes + pexil::testing::kMemoryRoom);
}

TEST(TokenExchange, AsksForNoContentEncoding) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"abc"})"};
  });
  ASSERT_TRUE(redeem_code(server.address(), "code", kVerifier, "http://127.0.0.1:1/cb",
                          TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit));
  ASSERT_EQ(server.requests().size(), 1u);
  // The request must carry no Accept-Encoding header.
  EXPECT_FALSE(server.requests()[0].has_header("Accept-Encoding"));
}

// The code and its verifier are sent again only to the server's own https origin: a 307 or
// 308 elsewhere is refused, and every other redirect continues as a GET without them.
TEST(TokenExchange, RedirectsNeverCarryTheCodeOffTheServersHttpsOrigin) {
  const auto answer_token = [](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"elsewhere"})"};
  };
  // other is a second TLS server on another port, so it is a different origin; plain serves plain
  // http. Both outlive all cases, so other's requests are counted from a snapshot taken before
  // each case.
  TokenServer other(answer_token);
  TokenServer plain(answer_token, TokenServer::Transport::kPlain);
  struct Case {
    int status;
    std::string target;  // the Location; a path stays on the server's origin
    bool ok;
    std::string text;  // the token, or how the failure text begins
  };
  // A 307 or 308 to a path on the same server repeats the POST with the same body. A 307 to
  // another https origin is refused before anything is sent there. Any redirect to http fails with
  // the client's unsupported-protocol text. A 303 to another origin turns into a GET without the
  // code.
  const Case cases[] = {
      {307, "/moved", true, "moved"},
      {308, "/moved", true, "moved"},
      {307, other.address() + "/api/auth/device-link/token", false,
       "refused to follow the redirect to " + other.address()},
      {308, plain.address() + "/api/auth/device-link/token", false, "Unsupported protocol: "},
      {301, plain.address() + "/api/auth/device-link/token", false, "Unsupported protocol: "},
      {302, plain.address() + "/api/auth/device-link/token", false, "Unsupported protocol: "},
      {303, other.address() + "/after", true, "elsewhere"},
  };
  for (const auto& c : cases) {
    TokenServer server([&](const RecordedRequest& request) {
      if (request.path == "/moved") {
        return TokenServer::Reply{200, R"({"token":"moved"})"};
      }
      // Any path other than /moved gets the case's status, with the target as Location.
      return TokenServer::Reply{c.status, "", c.target};
    });
    const auto other_before = other.requests().size();
    const auto token = redeem_code(server.address(), "the code", kVerifier, "http://127.0.0.1:1/cb",
                                   TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit);
    const std::string name = std::to_string(c.status) + " to " + c.target;
    ASSERT_EQ(token.ok(), c.ok) << name << ": " << (token ? "" : token.error());
    if (c.ok) {
      EXPECT_EQ(*token, c.text) << name;
    } else {
      EXPECT_TRUE(token.error().starts_with(c.text)) << name << ": " << token.error();
    }
    const auto requests = server.requests();
    // Both the first POST and the repeated one reached this server, with identical bodies.
    if (c.target == "/moved") {
      ASSERT_EQ(requests.size(), 2u) << name;
      EXPECT_EQ(requests[1].method, "POST") << name;
      EXPECT_EQ(requests[1].body, requests[0].body) << name;
    }
    const auto others = other.requests();
    // Whatever reached other during this case must be a GET with an empty body, so the code never
    // left the first server's origin.
    for (auto i = other_before; i < others.size(); ++i) {
      EXPECT_EQ(others[i].method, "GET") << name;
      EXPECT_EQ(others[i].body, "") << name;
    }
  }
  // No case may reach the plain http server at all.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(TokenExchange, TrustsOnlyTheGivenRootCertificates) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"abc"})"};
  });
  // The built-in roots do not include the test authority, so the server is refused before
  // anything is sent.
  const auto token = redeem_code(server.address(), "code", kVerifier, "http://127.0.0.1:1/cb",
                                 builtin_root_certificates(), kTokenExchangeTimeLimit);
  ASSERT_FALSE(token.ok());
  EXPECT_FALSE(token.error().empty());
  // Nothing is recorded, because the handler runs only after a request arrives over a completed
  // TLS handshake.
  EXPECT_TRUE(server.requests().empty());
}

TEST(TokenExchange, AnUnreachableServerFailsWithTheClientsText) {
  std::string address;
  {
    // The server is destroyed when this block ends, leaving only its address.
    TokenServer gone([](const RecordedRequest&) { return TokenServer::Reply{200, "{}"}; });
    address = gone.address();
  }
  const auto token = redeem_code(address, "code", kVerifier, "http://127.0.0.1:1/cb",
                                 TestAuthority::instance().ca_pem(), kTokenExchangeTimeLimit);
  ASSERT_FALSE(token.ok());
  EXPECT_FALSE(token.error().empty());
}

TEST(TokenExchange, AServerThatNeverAnswersFailsWithTheClientsTimeOutTextAtTheLimit) {
  std::promise<void> reached;
  std::promise<void> release;
  // The handler signals that it was reached and then holds its reply for up to 60 seconds. The
  // future is shared and captured by value because std::function needs a copyable callable and a
  // promise is not one.
  TokenServer server([&, may_answer = release.get_future().share()](const RecordedRequest&) {
    reached.set_value();
    may_answer.wait_for(60s);
    return TokenServer::Reply{200, R"({"token":"too late"})"};
  });
  // A one-second limit instead of kTokenExchangeTimeLimit, so the held reply is what ends the
  // call.
  const auto token = redeem_code(server.address(), "code", kVerifier, "http://127.0.0.1:1/cb",
                                 TestAuthority::instance().ca_pem(), 1s);
  // The request reached the server, whose reply was held past the limit.
  ASSERT_EQ(reached.get_future().wait_for(20s), std::future_status::ready);
  // Releasing the handler lets it return, so the server's destructor does not wait out the 60
  // seconds.
  release.set_value();
  ASSERT_FALSE(token.ok());
  EXPECT_TRUE(token.error().starts_with("Timeout was reached")) << token.error();
}

TEST(RootCertificates, AreTheBuildMachinesBundleByteForByte) {
  const std::string_view roots = builtin_root_certificates();
  // The start and size checks keep an empty or wrong file on both sides from passing the byte
  // comparison.
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----")) << roots.substr(0, 40);
  EXPECT_GT(roots.size(), 10'000u);
  // PEXIL_ROOT_CERTIFICATES_PATH comes from the build, and the file is read in binary so that no
  // bytes change on the way in.
  std::ifstream bundle(PEXIL_ROOT_CERTIFICATES_PATH, std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(bundle),
                             std::istreambuf_iterator<char>()};
  EXPECT_EQ(roots, expected);
}

}  // namespace
}  // namespace pexil::devicelink
