/* The public header compiled as C: the records keep their layout and the
 * life cycle works from a C program. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tormeld.h"

/* Returns 1 from the enclosing function, so in main the first failed check ends the program with a
   failing exit status. The do/while (0) makes the macro a single statement that takes a semicolon. */
#define CHECK(cond)                                            \
  do {                                                         \
    if (!(cond)) {                                             \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                \
    }                                                          \
  } while (0)

int main(void) {
  IsamConstInfo info;
  ProcessData record;
  ProcessData* pd;
  int32_t obtained = 0;

  CHECK(sizeof(FileVar) == 2 + KW_MAX_PATH + 1);
  CHECK(sizeof(IsamConstInfo) == 26);
  CHECK(sizeof(KWReal) == 6 && sizeof(KWExtended) == 10);
  /* The offset grows by 4 with 8-byte pointers, the width of one pointer ahead of errorCode. The
     size grows by 32, eight pointers' worth, and 138 is no multiple of 8, so the record must stay
     packed. */
  CHECK(offsetof(ProcessData, errorCode) == (sizeof(void*) == 4 ? 14 : 18));
  CHECK(sizeof(ProcessData) == (sizeof(void*) == 4 ? 106 : 138));

  CHECK(KWGETISAMCONSTINFO(&info) == 0);
  CHECK(info.version == 848 && info.maxKeys == 254);

  memset(&record, 0, sizeof record);
  pd = KWMAKEPROCESSDATA(&record, NULL, NULL);
  CHECK(pd == &record);
  CHECK(KWISAMCHECKIPD(pd));
  CHECK(KWINITISAM(pd, KW_NET_NONE, 8, 0, &obtained) == KW_OK);
  CHECK(obtained == 8);
  CHECK(KWISAMERRORCLASS(KW_ERR_KEY_NOT_FOUND) == 1);
  CHECK(strcmp(KWISAMERRORMESSAGE(pd, KW_ERR_BAD_PROCESS_DATA),
               "Globale Variablen nicht oder fehlerhaft initialisert") == 0);
  CHECK(KWEXITISAM(pd) == KW_OK);
  CHECK(KWFREEPROCESSDATA(&pd) == KW_OK);
  /* Asks through &record, not pd, whose address the release was given. The storage is still this
     function's own. */
  CHECK(!KWISAMCHECKIPD(&record));
  printf("C header: 1 passed, 0 failed\n");
  return 0;
}
