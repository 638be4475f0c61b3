#pragma once
// The content-security policy of a page, as the shell sends it in the response header and
// as the build step writes it into the page's markup. Header-only: the embed build step
// uses it too, before the description library exists.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::description {

// The directives of a policy text, each trimmed, empty ones dropped.
inline std::vector<std::string> policy_directives(std::string_view policy) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) {
      end = policy.size();
    }
    std::string_view d = policy.substr(start, end - start);
    while (!d.empty() && (d.front() == ' ' || d.front() == '\t')) {
      d.remove_prefix(1);
    }
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) {
      d.remove_suffix(1);
    }
    if (!d.empty()) {
      directives.emplace_back(d);
    }
    start = end + 1;
  }
  return directives;
}

inline std::string join_directives(const std::vector<std::string>& directives) {
  std::string policy;
  for (std::size_t i = 0; i < directives.size(); ++i) {
    if (i > 0) {
      policy += "; ";
    }
    policy += directives[i];
  }
  return policy;
}

// The policy of a page: the configured policy with `hashes` appended to "script-src"
// ("'self'" added first where the directive lacks it; a missing directive is added),
// directives joined by "; ".
inline std::string page_policy(std::string_view configured_policy,
                               std::span<const std::string> hashes) {
  std::vector<std::string> directives = policy_directives(configured_policy);
  auto script_src = std::find_if(directives.begin(), directives.end(), [](const std::string& d) {
    return d == "script-src" || d.starts_with("script-src ");
  });
  if (script_src == directives.end()) {
    directives.emplace_back("script-src");
    script_src = directives.end() - 1;
  }
  std::string& directive = *script_src;
  const std::string padded = directive + " ";
  if (padded.find(" 'self' ") == std::string::npos) {
    directive += " 'self'";
  }
  for (const std::string& hash : hashes) {
    directive += ' ';
    directive += hash;
  }
  return join_directives(directives);
}

// The part of a policy that a meta element can carry: every directive but frame-ancestors,
// report-uri and sandbox, which browsers ignore in markup. Directive names are compared
// without regard to ASCII case, as browsers do.
inline std::string meta_policy(std::string_view policy) {
  constexpr std::string_view kHeaderOnly[] = {"frame-ancestors", "report-uri", "sandbox"};
  auto name_of = [](const std::string& directive) {
    std::string name = directive.substr(0, directive.find_first_of(" \t"));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return name;
  };
  std::vector<std::string> kept;
  for (std::string& directive : policy_directives(policy)) {
    std::string name = name_of(directive);
    if (std::find(std::begin(kHeaderOnly), std::end(kHeaderOnly), name) == std::end(kHeaderOnly)) {
      kept.push_back(std::move(directive));
    }
  }
  return join_directives(kept);
}

}  // namespace pexil::description
