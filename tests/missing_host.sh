#!/bin/sh
# In place of a test whose host the machine lacks: a skip with the reason
# (exit 77, the test's SKIP_RETURN_CODE) in a packager's build, which has
# only the build dependencies; a failure where every host must run
# (scripts/test sets EQ_REQUIRE_HOSTS=1).
# Usage: missing_host.sh WHY
if [ "${EQ_REQUIRE_HOSTS:-}" = 1 ]; then
    echo "FAIL: $1 (every host must run here: EQ_REQUIRE_HOSTS=1)"
    exit 1
fi
echo "skipped: $1"
exit 77
