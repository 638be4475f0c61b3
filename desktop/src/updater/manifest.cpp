/*
 * Turns a parsed JSON release manifest into a ReleaseManifest and picks one download from it.
 * read_manifest checks the version (or its alias `name`) as a semantic version and the optional
 * `notes` and `pub_date`. It then reads either a `platforms` object, whose every entry needs `url`
 * and `signature`, or a top-level `url` and `signature`. pick_download relies on that choice: it
 * uses the single download when no platforms were read, else the first listed key present. Each
 * error names the field and the JSON kind that was found.
 */
#include "updater/manifest.hpp"

#include <cctype>

#include "updater/platform.hpp"

namespace pexil::updater {
namespace {

using nlohmann::json;

// Every type not listed, including the integer, unsigned and floating kinds, reads as "a number".
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::discarded:
      return "nothing";
    default:
      return "a number";
  }
}

Error wrong_type(std::string_view member, const json& value, std::string_view expected) {
  return fail("invalid type for field `" + std::string(member) + "`: " + kind_of(value) +
              ", expected " + std::string(expected));
}

// An optional text member: absent and null both count as absent.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view member) {
  // An absent member and an explicit null both give an empty optional, so callers cannot tell them
  // apart.
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) {
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return wrong_type(member, *it, "a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

bool absolute_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos ||
      !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return false;
  }
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  auto rest = url.substr(colon + 1);
  return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/';
}

Result<std::string> url_member(const std::string& url) {
  if (!absolute_url(url)) {
    return fail("invalid value for field `url`: `" + url + "` is not an absolute URL");
  }
  return url;
}

// The checks run in a fixed order: url present, url a string, signature present, signature a
// string, then the URL's form. So a missing signature is reported even when the url is also
// malformed.
Result<ReleaseDownload> read_platform_entry(const std::string& key, const json& entry) {
  if (!entry.is_object()) {
    return wrong_type("platforms." + key, entry, "an object");
  }
  auto url = entry.find("url");
  if (url == entry.end()) {
    return fail("missing field `url` in the `platforms` entry `" + key + "`");
  }
  if (!url->is_string()) {
    return wrong_type("url", *url, "a string");
  }
  auto signature = entry.find("signature");
  if (signature == entry.end()) {
    return fail("missing field `signature` in the `platforms` entry `" + key + "`");
  }
  if (!signature->is_string()) {
    return wrong_type("signature", *signature, "a string");
  }
  auto checked = url_member(url->get<std::string>());
  if (!checked) {
    return std::move(checked).take_error();
  }
  return ReleaseDownload{*checked, signature->get<std::string>()};
}

// Fails when fewer than `count` characters remain; on a non-digit, `value` keeps the partial
// number. For example, "2024" read from position 0 with count 4 gives 2024.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12 because it indexes kDays. is_rfc3339 checks that range before its day
// check, so the short-circuit keeps this call in range.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Accepts only the fixed layout YYYY-MM-DDTHH:MM:SS, an optional fraction of at least one digit,
// then "Z" or "z" or a ±HH:MM offset that ends the text. "2020-02-30T00:00:00Z" fails because
// February 2020 has 29 days.
bool is_rfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
  // The length check comes after the year, and together they make indexes 4 through 18 valid
  // before any single-character test reads them.
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60 || (second == 60 && minute != 59)) {
    return false;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t start = ++at;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) {
      ++at;
    }
    if (at == start) {
      return false;
    }
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    return at + 1 == t.size();
  }
  int offset_hour, offset_minute;
  // Requiring exactly six characters to remain keeps t[at + 3] in range.
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') &&
         digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minute) && offset_hour < 24 && offset_minute < 60;
}

Result<ReleaseManifest> read_manifest(const json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + kind_of(value) + ", expected a release manifest object");
  }
  ReleaseManifest manifest;
  // `raw` keeps the whole input, including members this function does not read.
  manifest.raw = value;

  // `name` is another spelling of `version`; carrying both names the member twice.
  auto version = value.find("version");
  auto name = value.find("name");
  if (version != value.end() && name != value.end()) {
    return fail("duplicate field `version`");
  }
  // `name` is used only when `version` is absent.
  if (version == value.end()) {
    version = name;
  }
  if (version == value.end()) {
    return fail("missing field `version`");
  }
  if (!version->is_string()) {
    return wrong_type("version", *version, "a semantic version string");
  }
  const auto version_text = version->get<std::string>();
  // The text is parsed after strip_leading_v, while the error below quotes it as written.
  auto parsed = parse_semver(strip_leading_v(version_text));
  if (!parsed) {
    return fail("invalid value for field `version`: `" + version_text +
                "` is not a semantic version");
  }
  manifest.version = *parsed;

  auto notes = optional_text(value, "notes");
  if (!notes) {
    return std::move(notes).take_error();
  }
  manifest.notes = *notes;

  auto pub_date = optional_text(value, "pub_date");
  if (!pub_date) {
    return std::move(pub_date).take_error();
  }
  if (*pub_date && !is_rfc3339(**pub_date)) {
    return fail("invalid value for field `pub_date`: `" + **pub_date +
                "` is not an RFC 3339 date-time");
  }
  manifest.pub_date = *pub_date;

  // A present, non-null `platforms` ends the reading here: top-level `url` and `signature` are
  // never looked at, and `download` stays unset. A null `platforms` falls through to the top-level
  // form.
  if (auto platforms = value.find("platforms"); platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return wrong_type("platforms", *platforms, "an object");
    }
    std::map<std::string, ReleaseDownload> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto download = read_platform_entry(key, entry);
      if (!download) {
        return std::move(download).take_error();
      }
      entries.emplace(key, std::move(*download));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  auto url = optional_text(value, "url");
  if (!url) {
    return std::move(url).take_error();
  }
  // A `url` given as null counts as not set, the same as an absent one.
  if (!*url) {
    return fail("the `url` field was not set on the updater response");
  }
  auto signature = optional_text(value, "signature");
  if (!signature) {
    return std::move(signature).take_error();
  }
  if (!*signature) {
    return fail("the `signature` field was not set on the updater response");
  }
  auto checked = url_member(**url);
  if (!checked) {
    return std::move(checked).take_error();
  }
  manifest.download = ReleaseDownload{*checked, **signature};
  return manifest;
}

// Keys are tried in order and the first one present wins. With keys a and b and platforms holding
// only b, b's entry is returned.
Result<ReleaseDownload> pick_download(const ReleaseManifest& manifest,
                                      const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    // read_manifest sets `download` whenever `platforms` is unset, so this dereference depends on
    // the manifest having come from there.
    return *manifest.download;
  }
  for (const auto& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      return it->second;
    }
  }
  return fail("None of the fallback platforms `" + quoted_key_list(keys) +
              "` were found in the response `platforms` object");
}

}  // namespace pexil::updater
