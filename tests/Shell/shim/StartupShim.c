/* Preloaded into a run of the program by the start-up tests.
 * FROSTMERE_TEST_RAISE=N: signal N arrives in the first library constructor,
 * before the program's own code but the earliest of it.
 * FROSTMERE_TEST_ACCOUNT_HOME: the account's home folder in the password
 * database; FROSTMERE_TEST_NO_ACCOUNT: the account has no entry there. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void RaiseEarly(void) {
  const char *number = getenv("FROSTMERE_TEST_RAISE");
  if (!number) return;
  const int signal = atoi(number);
  /* Programs this one starts do not raise it again. */
  unsetenv("FROSTMERE_TEST_RAISE");
  raise(signal);
}

int getpwuid_r(uid_t uid, struct passwd *entry, char *buffer, size_t size, struct passwd **result) {
  const char *home = getenv("FROSTMERE_TEST_ACCOUNT_HOME");
  const int none = getenv("FROSTMERE_TEST_NO_ACCOUNT") != NULL;
  if (!home && !none) {
    typedef int (*Real)(uid_t, struct passwd *, char *, size_t, struct passwd **);
    Real real = (Real)dlsym(RTLD_NEXT, "getpwuid_r");
    return real ? real(uid, entry, buffer, size, result) : ENOENT;
  }
  *result = NULL;
  if (none) return 0;
  static const char kName[] = "tester", kShell[] = "/bin/sh";
  const size_t homeSize = strlen(home) + 1;
  if (size < sizeof(kName) + sizeof(kShell) + homeSize) return ERANGE;
  memset(entry, 0, sizeof(*entry));
  entry->pw_name = memcpy(buffer, kName, sizeof(kName));
  entry->pw_passwd = buffer + sizeof(kName) - 1; /* "" */
  entry->pw_shell = memcpy(buffer + sizeof(kName), kShell, sizeof(kShell));
  entry->pw_dir = memcpy(buffer + sizeof(kName) + sizeof(kShell), home, homeSize);
  entry->pw_gecos = entry->pw_passwd;
  entry->pw_uid = uid;
  entry->pw_gid = getgid();
  *result = entry;
  return 0;
}
