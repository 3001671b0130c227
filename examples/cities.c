/* cities.c - a small complete program on the C interface of TORMELD.
 *
 * It makes a fileblock of cities with one key on the name, stores a few
 * records, finds one, walks the key forwards and backwards, deletes a city,
 * and shows how errors come back: every call returns 0 or an error code,
 * whose message KWISAMERRORMESSAGE gives.
 *
 *   cc cities.c $(pkg-config --cflags --libs tormeld) -o cities
 *   ./cities [DIRECTORY]
 *
 * examples/cities.cc does the same through tormeld.hpp and prints the same.
 */
#include <stdio.h>
#include <string.h>

#include "tormeld.h"

/* A record: the first 4 bytes belong to the library and stay 0. */
typedef struct City {
  uint8_t reserved[4];
  char name[16];
  int32_t population;
} City;

#define NAME_KEY 1

static ProcessData* pd;

/* Prints the failure of a call and says whether there was one. */
static int failed(const char* what, int32_t code) {
  if (code == 0) return 0;
  fprintf(stderr, "%s: %s (error %d)\n", what, KWISAMERRORMESSAGE(pd, code), (int)code);
  return 1;
}

static int addCity(FileBlock* fb, const char* name, int32_t population) {
  City city;
  int32_t ref = 0;
  memset(&city, 0, sizeof city);
  strncpy(city.name, name, sizeof city.name - 1);
  city.population = population;
  if (failed("KWADDREC", KWADDREC(pd, fb, &ref, &city))) return 1;
  if (failed("KWADDKEY", KWADDKEY(pd, fb, NAME_KEY, ref, city.name))) return 1;
  return 0;
}

static int printCity(FileBlock* fb, int32_t ref) {
  City city;
  if (failed("KWGETREC", KWGETREC(pd, fb, ref, &city, 0))) return 1;
  printf("  %-10s %8d  (record %d)\n", city.name, (int)city.population, (int)ref);
  return 0;
}

/* Walks the key with KWNEXTKEY or KWPREVKEY until it reports the end. */
static int walk(FileBlock* fb, int forward) {
  char key[16 + 1] = "";
  int32_t ref = 0;
  const int32_t end = forward ? KW_ERR_NO_NEXT_KEY : KW_ERR_NO_PREV_KEY;
  int32_t code;
  if (failed("KWCLEARKEY", KWCLEARKEY(pd, fb, NAME_KEY))) return 1;
  printf("%s:\n", forward ? "in key order" : "backwards");
  for (;;) {
    code =
        forward ? KWNEXTKEY(pd, fb, NAME_KEY, &ref, key) : KWPREVKEY(pd, fb, NAME_KEY, &ref, key);
    if (code == end) return 0;
    if (failed(forward ? "KWNEXTKEY" : "KWPREVKEY", code) || printCity(fb, ref)) return 1;
  }
}

static int work(const char* name) {
  static const KeyDefinition keys[] = {{16, 0}}; /* 16 bytes, no duplicates */
  FileBlock* fb = NO_FILEBLOCK;
  char key[16 + 1];
  int32_t ref = 0;
  int32_t count = 0;
  int32_t code;

  if (failed("KWCREATEFILEBLOCK", KWCREATEFILEBLOCK(pd, name, sizeof(City), 1, keys))) return 1;
  if (failed("KWOPENFILEBLOCK", KWOPENFILEBLOCK(pd, &fb, name, 0, 0, 0, 0))) return 1;

  if (addCity(fb, "Turku", 195000) || addCity(fb, "Bergen", 286000) ||
      addCity(fb, "Aarhus", 285000) || addCity(fb, "Oulu", 210000) ||
      addCity(fb, "Tromso", 77000)) {
    return 1;
  }

  /* A second Bergen: the key has no duplicates, so the library refuses it.
   * The record was added first; it is taken away again. */
  {
    City city;
    memset(&city, 0, sizeof city);
    strcpy(city.name, "Bergen");
    if (failed("KWADDREC", KWADDREC(pd, fb, &ref, &city))) return 1;
    code = KWADDKEY(pd, fb, NAME_KEY, ref, city.name);
    printf("a second Bergen: %s (error %d)\n", KWISAMERRORMESSAGE(pd, code), (int)code);
    if (code != KW_ERR_DUPLICATE_KEY) return 1;
    if (failed("KWDELETEREC", KWDELETEREC(pd, fb, ref))) return 1;
  }

  strcpy(key, "Oulu");
  if (failed("KWFINDKEY", KWFINDKEY(pd, fb, NAME_KEY, &ref, key))) return 1;
  printf("found:\n");
  if (printCity(fb, ref)) return 1;

  strcpy(key, "Narvik");
  code = KWFINDKEY(pd, fb, NAME_KEY, &ref, key);
  printf("Narvik: %s (error %d)\n", KWISAMERRORMESSAGE(pd, code), (int)code);
  if (code != KW_ERR_KEY_NOT_FOUND) return 1;

  if (walk(fb, 1) || walk(fb, 0)) return 1;

  /* Deleting a city: its key entry, then its record. */
  strcpy(key, "Turku");
  if (failed("KWFINDKEY", KWFINDKEY(pd, fb, NAME_KEY, &ref, key))) return 1;
  if (failed("KWDELETEKEY", KWDELETEKEY(pd, fb, NAME_KEY, ref, key))) return 1;
  if (failed("KWDELETEREC", KWDELETEREC(pd, fb, ref))) return 1;
  if (failed("KWUSEDRECS", KWUSEDRECS(pd, fb, &count))) return 1;
  printf("after deleting Turku: %d records\n", (int)count);
  if (walk(fb, 1)) return 1;

  if (failed("KWCLOSEFILEBLOCK", KWCLOSEFILEBLOCK(pd, &fb))) return 1;
  return failed("KWDELETEFILEBLOCK", KWDELETEFILEBLOCK(pd, name));
}

int main(int argc, char** argv) {
  char name[KW_NAME_BUFFER];
  int result;
  snprintf(name, sizeof name, "%s/CITIES", argc > 1 ? argv[1] : ".");

  pd = KWMAKEPROCESSDATA(NULL, NULL, NULL);
  if (pd == NULL) {
    fprintf(stderr, "no memory for the ProcessData\n");
    return 1;
  }
  if (failed("KWINITISAM", KWINITISAM(pd, KW_NET_NONE, 16, 0, NULL))) {
    KWFREEPROCESSDATA(&pd);
    return 1;
  }
  result = work(name);
  /* KWEXITISAM closes whatever a failure left open. */
  if (failed("KWEXITISAM", KWEXITISAM(pd))) result = 1;
  KWFREEPROCESSDATA(&pd);
  return result;
}
