// Packs the web client's build folder into a C++ source that defines the embedded asset table.
// Usage: pack_assets <web build folder> <output .cpp>
#include <sodium.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/pack_assets/packer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack_assets <web build folder> <output .cpp>\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    const vyk::pack::PackedAssets packed(vyk::pack::read_asset_folder(argv[1]));
    const std::filesystem::path output = argv[2];
    const std::filesystem::path partial = output.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << packed.generate_source();
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, output);
    std::cout << "packed " << packed.table().size() << " assets into " << output.filename().string() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "pack_assets: " << error.what() << "\n";
    return 1;
  }
}
