// embed: web bundle folder → generated asset table sources.
//   embed <bundle-dir> <output-dir> [--name N] [--symbol S] [--function F] [--quality Q]
//         [--threads T]
//   embed --add-page-policies <bundle-dir> <app.json>
//         writes the policy of each page into its markup, in place.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "embed.hpp"

namespace {

// Prints both command forms to stderr and returns 2, which main hands back as its exit status, so
// bad arguments are told apart from a failed run (1).
int usage() {
  std::fprintf(stderr,
               "usage: embed <bundle-dir> <output-dir> [--name N] [--symbol S] [--function F] "
               "[--quality 0..11] [--threads T]\n"
               "       embed --add-page-policies <bundle-dir> <app.json>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return usage();
  }
  // The policy mode is recognized only as the first argument and needs exactly two operands after
  // it; any other count is a usage error.
  if (std::string_view(argv[1]) == "--add-page-policies") {
    if (argc != 4) {
      return usage();
    }
    try {
      pexil::embed::add_page_policies(argv[2], pexil::embed::read_configured_policy(argv[3]));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "embed: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  pexil::embed::EmbedOptions options;
  pexil::embed::OutputNames names;
  names.dir = argv[2];
  // Each flag takes the next argument as its value, so a flag at the end with nothing after it is
  // a usage error, and a repeated flag keeps its last value.
  for (int i = 3; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      return usage();
    }
    std::string value = argv[++i];
    if (flag == "--name") {
      names.name = value;
    } else if (flag == "--symbol") {
      names.symbol = value;
    } else if (flag == "--function") {
      names.function = value;
    } else if (flag == "--quality") {
      // atoi gives 0 for text that is not a number, so "--quality abc" passes the range check as
      // quality 0.
      options.quality = std::atoi(value.c_str());
      if (options.quality < 0 || options.quality > 11) {
        return usage();
      }
    } else if (flag == "--threads") {
      options.threads = static_cast<unsigned>(std::atoi(value.c_str()));
    } else {
      return usage();
    }
  }
  try {
    pexil::embed::AssetModel model = pexil::embed::build_model(argv[1], options);
    pexil::embed::write_outputs(model, names);
    // Sums stored and original sizes over all files for the summary; for example, files of 100 and
    // 50 bytes stored as 30 and 20 print "2 files, 50 bytes stored for 150".
    std::size_t stored = 0, size = 0;
    for (const auto& file : model.files) {
      stored += file.stored.size();
      size += file.size;
    }
    std::printf("embed: %zu files, %zu bytes stored for %zu, %zu script hash sources\n",
                model.files.size(), stored, size, model.global_hashes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed: %s\n", e.what());
    return 1;
  }
  return 0;
}
