// cities.cc - examples/cities.c through the C++ interface, tormeld.hpp.
//
// The same fileblock of cities with one key on the name, the same steps and
// the same output: calls that fail throw tormeld::Error (code and the
// library's message), and the "try" forms return the code instead.
//
//   c++ -std=c++20 cities.cc $(pkg-config --cflags --libs tormeld) -o cities++
//   ./cities++ [DIRECTORY]
#include <cstdio>
#include <cstring>
#include <string>

#include "tormeld.hpp"

namespace {

// A record: the first 4 bytes belong to the library and stay 0.
struct City {
  uint8_t reserved[4];
  char name[16];
  int32_t population;
};

constexpr int16_t kNameKey = 1;

City makeCity(const char* name, int32_t population) {
  City city{};
  std::strncpy(city.name, name, sizeof city.name - 1);
  city.population = population;
  return city;
}

void addCity(tormeld::OpenFileBlock& fb, const char* name, int32_t population) {
  const tormeld::RecRef ref = fb.add(makeCity(name, population));
  fb.addKey(kNameKey, ref, name);
}

void printCity(tormeld::OpenFileBlock& fb, tormeld::RecRef ref) {
  City city;
  fb.get(ref, city);
  std::printf("  %-10s %8d  (record %d)\n", city.name, static_cast<int>(city.population),
              static_cast<int>(ref));
}

void work(tormeld::Isam& isam, const std::string& name) {
  const KeyDefinition keys[] = {{16, 0}};  // 16 bytes, no duplicates
  isam.create(name, sizeof(City), keys);
  tormeld::OpenFileBlock fb = isam.open(name);

  addCity(fb, "Turku", 195000);
  addCity(fb, "Bergen", 286000);
  addCity(fb, "Aarhus", 285000);
  addCity(fb, "Oulu", 210000);
  addCity(fb, "Tromso", 77000);

  // A second Bergen: the key has no duplicates, so the library refuses it.
  // The record was added first; it is taken away again.
  {
    const tormeld::RecRef ref = fb.add(makeCity("Bergen", 0));
    const int32_t code = fb.tryAddKey(kNameKey, ref, "Bergen");
    std::printf("a second Bergen: %s (error %d)\n", isam.message(code).c_str(),
                static_cast<int>(code));
    if (code != KW_ERR_DUPLICATE_KEY) throw tormeld::Error(code, isam.message(code));
    fb.remove(ref);
  }

  std::printf("found:\n");
  printCity(fb, fb.find(kNameKey, "Oulu").ref);

  try {
    fb.find(kNameKey, "Narvik");
    throw std::runtime_error("Narvik was found");
  } catch (const tormeld::Error& e) {
    std::printf("Narvik: %s\n", e.what());
    if (e.code() != KW_ERR_KEY_NOT_FOUND) throw;
  }

  std::printf("in key order:\n");
  for (const tormeld::Entry& entry : fb.entries(kNameKey)) printCity(fb, entry.ref);
  std::printf("backwards:\n");
  for (const tormeld::Entry& entry : fb.entriesBackward(kNameKey)) printCity(fb, entry.ref);

  // Deleting a city: its key entry, then its record.
  const tormeld::Entry turku = fb.find(kNameKey, "Turku");
  fb.deleteKey(kNameKey, turku.ref, turku.key);
  fb.remove(turku.ref);
  std::printf("after deleting Turku: %d records\n", static_cast<int>(fb.usedRecords()));
  std::printf("in key order:\n");
  for (const tormeld::Entry& entry : fb.entries(kNameKey)) printCity(fb, entry.ref);

  fb.close();
  isam.remove(name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = std::string(argc > 1 ? argv[1] : ".") + "/CITIES";
  try {
    tormeld::Isam isam({.netMode = KW_NET_NONE, .pageBuffers = 16});
    work(isam, name);
  } catch (const std::exception& e) {
    // The fileblock closed itself on the way out, and the Isam exited.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
