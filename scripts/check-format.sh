#!/usr/bin/env bash
# Lists the tracked C++ files that clang-format-14 would change under the root .clang-format,
# with the command that formats them; exits non-zero when there is any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format-14}
command -v "$format" >/dev/null || { echo "$format not found (scripts/install-deps.sh installs it)"; exit 2; }

unformatted=()
while IFS= read -r -d '' file; do
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ ${#unformatted[@]} -eq 0 ]; then
  echo "clang-format: every tracked C++ file is formatted"
  exit 0
fi
echo "clang-format: ${#unformatted[@]} file(s) not formatted:"
printf '  %s\n' "${unformatted[@]}"
echo "fix with: make format   (or: $format -i ${unformatted[*]})"
exit 1
