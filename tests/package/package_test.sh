#!/usr/bin/env bash
# Builds the Debian package (or takes TQ_DEB), unpacks it into a throw-away root,
# checks its layout, runs the unpacked tqtool on the example list, runs the unpacked
# window as nobody beside the unpacked service (where root and eBPF allow) and lints it.
# Exit 77 (skipped) when the Debian tools are missing.
set -euo pipefail
build=${1:?build folder}
for tool in dpkg-deb cpack; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

deb=${TQ_DEB:-}
if [ -z "$deb" ]; then
  (cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
  deb=$(ls "$root"/out/thornquill_*.deb)
fi
echo "package: $deb ($(stat -c %s "$deb") bytes)"

dpkg-deb -x "$deb" "$root/fs"
dpkg-deb -e "$deb" "$root/control"
fail=0
for f in usr/bin/thornquill usr/bin/tqtool usr/sbin/thornquilld \
         usr/lib/systemd/system/thornquilld.service usr/lib/sysusers.d/thornquill.conf \
         usr/lib/systemd/system/thornquill-update.service usr/lib/systemd/system/thornquill-update.timer \
         usr/share/doc/thornquill/examples/thornset.p2p usr/share/doc/thornquill/examples/thornquill.conf \
         usr/share/doc/thornquill/copyright usr/share/doc/thornquill/changelog.gz \
         usr/share/applications/thornquill.desktop \
         usr/share/metainfo/example.thornquill.Thornquill.metainfo.xml \
         usr/share/man/man1/tqtool.1.gz usr/share/man/man1/thornquill.1.gz usr/share/man/man8/thornquilld.8.gz \
         usr/share/icons/hicolor/16x16/apps/thornquill.png \
         usr/share/icons/hicolor/256x256/apps/thornquill.png; do
  [ -e "$root/fs/$f" ] || { echo "missing: /$f"; fail=1; }
done
# The window never gets a file capability.
if command -v getcap >/dev/null && [ -n "$(getcap "$root/fs/usr/bin/thornquill" 2>/dev/null)" ]; then
  echo "the window carries a capability"; fail=1
fi
grep -q 'addgroup --system thornquill\|groupadd --system thornquill' "$root/control/postinst" \
  || { echo "postinst does not create the thornquill group"; fail=1; }
grep -q 'try-restart thornquilld.service' "$root/control/postinst" \
  || { echo "postinst does not restart the service on an upgrade"; fail=1; }
grep -q 'rm -rf /sys/fs/bpf/thornquill' "$root/control/prerm" \
  || { echo "prerm does not take the pinned list away"; fail=1; }
grep -q '^Depends:.*libqt6' "$root/control/control" || { echo "Depends lacks the Qt libraries (shlibdeps)"; fail=1; }

out=$("$root/fs/usr/bin/tqtool" load "$root/fs/usr/share/doc/thornquill/examples/thornset.p2p")
echo "$out" | tail -2
echo "$out" | grep -q '^ranges: [1-9]' || { echo "tqtool load gave no ranges"; fail=1; }

grep -q "^ExecStart=/usr/sbin/thornquilld" "$root/fs/usr/lib/systemd/system/thornquilld.service" \
  || { echo "the unit does not start the installed service"; fail=1; }
grep -q "^ExecStart=/usr/bin/tqtool apply --if-changed /etc/thornquill" \
  "$root/fs/usr/lib/systemd/system/thornquill-update.service" || { echo "the update unit does not apply"; fail=1; }

# The installed window, unprivileged, with the installed service blocking.
here=$(cd "$(dirname "$0")" && pwd)
rc=0
bash "$here/../service/window_service_test.sh" "$root/fs/usr/bin/thornquill" "$root/fs/usr/sbin/thornquilld" || rc=$?
if [ "$rc" -eq 77 ]; then echo "note: the window-with-service check was skipped here"
elif [ "$rc" -ne 0 ]; then echo "the installed window and service do not block together"; fail=1; fi

if command -v lintian >/dev/null; then
  # Errors fail the test; warnings are shown.
  lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
  echo "$lint"
  if echo "$lint" | grep -q '^E:'; then echo "lintian reports errors"; fail=1; fi
else
  echo "note: lintian is not installed; the lint step was left out"
fi
exit $fail
