#!/bin/sh
# Stands for a test whose tool was not found when the build was configured:
#   missing-package.sh WHAT PACKAGE
# Skips (status 77) on a developer's machine and fails under CI, naming the
# package, since CI installs every package the tests need.
case "${CI:-}" in
"" | 0 | false | no)
  echo "SKIP: missing $1 (package $2)"
  exit 77
  ;;
esac
echo "FAIL: missing $1 (package $2): CI installs every package the tests need (scripts/setup.sh test)"
exit 1
