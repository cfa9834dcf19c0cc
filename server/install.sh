#!/usr/bin/env bash
# Sets up a linkrate speed-test server on a Debian host in one step: nginx
# (nginx-light, installed with apt-get when no nginx is there), the site files
# of nginx/ with the given ports, and the random body files of /garbage. The
# site has its own port and leaves every other site alone. Safe to run again:
# it rewrites its own files, keeps the body files, and changes nothing when
# nginx rejects the result or the run is interrupted.
#
# Usage: install.sh [--port N] [--https-port M --cert FILE --key FILE]
#                   [--rpm-port R [--rpm-http-port P]]
#   or:  install.sh --remove
#   --port N        plain HTTP on port N, every address (default 8080)
#   --cert FILE     certificate (chain) in PEM: also serve HTTPS with it
#   --key FILE      its private key in PEM
#   --https-port M  port of HTTPS (default 8443)
#   --rpm-port R    also serve the responsiveness test (/.well-known/nq) on
#                   port R, over HTTP/2 with TLS (needs --cert and --key);
#                   uploads go over HTTP/1.1 there
#   --rpm-http-port P  and over plain HTTP/1.1 on port P
#                   With --rpm-port the kernel's net.ipv4.tcp_notsent_lowat
#                   is lowered to 16384 (now, and at boot by a file in
#                   /etc/sysctl.d) unless it is that low already: HTTP/2
#                   latency probes share a connection with the download
#                   load and would wait behind all it has queued unsent.
#   --remove        take the linkrate site and its files away again; nginx
#                   stays installed, and stops when this set-up started it;
#                   net.ipv4.tcp_notsent_lowat goes back to what it was
# Without --cert and --key an HTTPS site set up before is kept as it is, and
# without --rpm-port so is a responsiveness server set up before.
# When it installs nginx itself it disables nginx's default site (port 80).
# Run it as root.
set -euo pipefail

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
me=$(basename "$0")
# shellcheck source=site-files.sh
source "$here/site-files.sh"

nginx_etc=/etc/nginx
data=/var/lib/linkrate-server
site=$nginx_etc/sites-available/linkrate
https_site=$nginx_etc/sites-available/linkrate-https
rpm_site=$nginx_etc/sites-available/linkrate-rpm
locations=$nginx_etc/snippets/linkrate-locations.conf
ours=("$site" "$https_site" "$rpm_site" "$locations" "$nginx_etc/sites-enabled/linkrate"
  "$nginx_etc/sites-enabled/linkrate-https" "$nginx_etc/sites-enabled/linkrate-rpm")
# What this set-up did to the machine beyond its own files, one word a line
# (installed-nginx, disabled-default-site, started-nginx,
# tcp-notsent-lowat-was=N), so that --remove undoes just that.
note=$data/setup-note
# The kernel's mark of unsent bytes per TCP socket that the responsiveness
# server asks for, and the file that sets it at boot.
notsent_lowat=/proc/sys/net/ipv4/tcp_notsent_lowat
readonly rpm_notsent_lowat=16384
sysctl_file=/etc/sysctl.d/60-linkrate-server.conf

fail() {
  echo "$me: $*" >&2
  exit 1
}
usage() {
  awk -v me="$me" 'NR > 1 && !/^#/ { exit }
    NR > 1 { sub(/^# ?/, ""); gsub(/install\.sh/, me); print }' "${BASH_SOURCE[0]}"
  exit "$1"
}
valid_port() { [[ "$1" =~ ^[0-9]{1,5}$ ]] && ((10#$1 >= 1 && 10#$1 <= 65535)); }

args=("$@")
port=8080 https_port=8443 rpm_port="" rpm_http_port="" cert="" key="" remove=""
while (($#)); do
  case "$1" in
    --port | --https-port | --rpm-port | --rpm-http-port | --cert | --key)
      (($# >= 2)) || fail "$1 needs a value"
      case "$1" in
        --port) port=$2 ;;
        --https-port) https_port=$2 ;;
        --rpm-port) rpm_port=$2 ;;
        --rpm-http-port) rpm_http_port=$2 ;;
        --cert) cert=$2 ;;
        --key) key=$2 ;;
      esac
      shift 2
      ;;
    --remove) remove=1; shift ;;
    -h | --help) usage 0 ;;
    *) echo "$me: unknown argument '$1'" >&2; usage 2 >&2 ;;
  esac
done
valid_port "$port" || fail "--port needs a number from 1 to 65535, not '$port'"
valid_port "$https_port" || fail "--https-port needs a number from 1 to 65535, not '$https_port'"
for p in rpm_port rpm_http_port; do
  [[ -z "${!p}" ]] || valid_port "${!p}" ||
    fail "--${p//_/-} needs a number from 1 to 65535, not '${!p}'"
done
[[ -z "$cert" && -z "$key" || -n "$cert" && -n "$key" ]] ||
  fail "--cert and --key go together: HTTPS needs both"
[[ -z "$rpm_http_port" || -n "$rpm_port" ]] || fail "--rpm-http-port goes with --rpm-port"
[[ -z "$rpm_port" || -n "$cert" ]] ||
  fail "--rpm-port needs --cert and --key: the responsiveness server speaks HTTP/2 over TLS"
if [[ -n "$cert" ]]; then
  given=("$port" "$https_port" ${rpm_port:+"$rpm_port"} ${rpm_http_port:+"$rpm_http_port"})
  given=("${given[@]/#/10#}")
  for ((i = 0; i < ${#given[@]}; i++)); do
    for ((j = i + 1; j < ${#given[@]}; j++)); do
      ((given[i] != given[j])) || fail "each site needs a port of its own: $((given[i])) is given twice"
    done
  done
  for f in "$cert" "$key"; do
    [[ -f "$f" && -r "$f" ]] || fail "cannot read $f"
  done
  cert=$(readlink -f "$cert") key=$(readlink -f "$key")
fi
(($(id -u) == 0)) || fail "must run as root: it installs packages and changes nginx's configuration (try: sudo $0${args[*]:+ ${args[*]}})"

nginx_bin=$(command -v nginx || true)
if [[ -z "$nginx_bin" && -x /usr/sbin/nginx ]]; then nginx_bin=/usr/sbin/nginx; fi

# nginx runs when its pid file names a live process.
nginx_pid() {
  local pid_file pid
  pid_file=$("$nginx_bin" -T 2>/dev/null | awk '$1 == "pid" { sub(/;.*/, "", $2); print $2; exit }') || true
  pid=$(cat "${pid_file:-/run/nginx.pid}" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

noted() { grep -qx "$1" "$note" 2>/dev/null; }
note_down() {
  mkdir -p "$data"
  noted "$1" || echo "$1" >>"$note"
}

# Stops nginx: through systemd where systemd runs it, by itself elsewhere.
stop_nginx() {
  local pid deadline=$((SECONDS + 10))
  if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
    systemctl stop nginx && return 0
  fi
  pid=$(nginx_pid) || return 0
  "$nginx_bin" -s quit
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  ! kill -0 "$pid" 2>/dev/null
}

# answers PORT HOST: a GET /empty on 127.0.0.1:PORT, sent with "Host: HOST" as
# a client that typed that name sends it, comes back as the linkrate site's
# reply (200 with no-store) within 10 s.
answers() {
  local reply deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    if reply=$(timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
        printf "GET /empty HTTP/1.0\r\nHost: %s\r\n\r\n" "$2" >&3 && cat <&3' _ "$1" "$2" 2>/dev/null) &&
      [[ "$reply" == "HTTP/1.1 200"* && "${reply,,}" == *"cache-control: no-store"* ]]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# answers_nq PORT [tls]: a GET /.well-known/nq on 127.0.0.1:PORT, over TLS
# (HTTP/1.1 through openssl) with "tls", comes back as the responsiveness
# server's configuration document within 10 s.
answers_nq() {
  local reply deadline=$((SECONDS + 10))
  local request="GET /.well-known/nq HTTP/1.0\r\nHost: 127.0.0.1:$1\r\n\r\n"
  while ((SECONDS < deadline)); do
    if [[ "${2:-}" == tls ]]; then
      reply=$(printf '%b' "$request" | timeout 3 openssl s_client -quiet -connect "127.0.0.1:$1" 2>/dev/null) || true
    else
      reply=$(timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "%b" "$2" >&3 && cat <&3' \
        _ "$1" "$request" 2>/dev/null) || true
    fi
    [[ "$reply" == "HTTP/1.1 200"* && "$reply" == *'"upload_url":"'* ]] && return 0
    sleep 0.2
  done
  return 1
}

# other_listeners PORT: the configuration files, other than ours, with a
# server block listening on PORT. nginx gives a request for a name no block
# claims to the port's first (or default) block, which may be theirs.
other_listeners() {
  "$nginx_bin" -T 2>/dev/null | awk -v port="$1" -v ours="$(printf '%s\n' "${ours[@]}")" '
    BEGIN { n = split(ours, list, "\n"); for (i = 1; i <= n; i++) mine[list[i]] = 1 }
    /^# configuration file / { file = $4; sub(/:$/, "", file); next }
    { sub(/#.*/, "") }
    !(file in mine) {
      for (i = 1; i < NF; i++) {
        if ($i != "listen" || (i > 1 && $(i - 1) !~ /[;{}]$/)) continue
        a = $(i + 1); sub(/;.*$/, "", a)
        if (a ~ /^unix:/) continue
        if (a ~ /^[0-9]+$/) p = a
        else if (a ~ /\]:[0-9]+$/ || a ~ /^[^\[]*:[0-9]+$/) { p = a; sub(/.*:/, "", p) }
        else p = 80
        if (p + 0 == port + 0 && !(file in seen)) { seen[file] = 1; print file }
      }
    }'
}

# The files that still use the linkrate pieces (the endpoints snippet, the
# ckSize map, the body files) once ours are gone.
users_of_ours() {
  grep -rlE 'linkrate-locations\.conf|\$linkrate_garbage_mib|/var/lib/linkrate-server' "$nginx_etc" 2>/dev/null |
    grep -vxF -f <(printf '%s\n' "${ours[@]}") || true
}

# Until a run is committed, every exit puts back what it changed: an error,
# and also a signal (Ctrl-C, or the SIGHUP of a dropped SSH connection).
committed=1
undo_steps=()
finish() {
  local status=$? step
  trap - EXIT HUP INT TERM
  if [[ -z "$committed" ]]; then
    for ((step = ${#undo_steps[@]} - 1; step >= 0; step--)); do
      "${undo_steps[step]}" || true
    done
    ((status != 0)) || status=1
  fi
  [[ -z "${aside:-}" ]] || rm -rf "$aside"
  exit "$status"
}
trap finish EXIT
trap 'echo "$me: interrupted; putting back what this run changed" >&2; exit 129' HUP
trap 'echo "$me: interrupted; putting back what this run changed" >&2; exit 130' INT
trap 'echo "$me: interrupted; putting back what this run changed" >&2; exit 143' TERM

# Our files are copied aside, and for --remove the body folder is moved aside
# (on the same file system), so that both can be put back as they were.
aside=""
keep_aside() {
  [[ -n "$aside" ]] || aside=$(mktemp -d "$(dirname "$data")/.linkrate-server-aside.XXXXXX")
  local f
  for f in "${ours[@]}"; do
    [[ -e "$f" || -L "$f" ]] && cp -P "$f" "$aside/$(echo "$f" | tr / _)"
  done
  return 0
}
put_back() {
  local f saved
  for f in "${ours[@]}"; do
    saved="$aside/$(echo "$f" | tr / _)"
    rm -f "$f"
    [[ -e "$saved" || -L "$saved" ]] && cp -P "$saved" "$f"
  done
  return 0
}
restore_data() {
  rm -rf "$data"
  mv "$aside/data" "$data"
}
remove_made_bodies() { rm -f "${missing[@]}"; }
remove_data_folder() { rmdir "$data" 2>/dev/null; }
reload_if_running() {
  if [[ -n "$nginx_bin" ]] && nginx_pid >/dev/null; then "$nginx_bin" -s reload || true; fi
}

# The responsiveness test's HTTP/2 latency probes go on the download load's
# own connections, behind whatever nginx has written to the socket that the
# link has not taken yet. By default the kernel lets that grow to the whole
# send buffer: megabytes, a second and more at 100 Mbit/s. A low mark of
# unsent bytes keeps it to 16 KiB beyond what is in flight, and costs bulk
# transfers nothing (the kernel wakes the writer a little more often).
limit_unsent() {
  local was
  was=$(cat "$notsent_lowat" 2>/dev/null) || true
  if [[ ! "$was" =~ ^[0-9]+$ ]]; then
    echo "$me: this kernel does not tell net.ipv4.tcp_notsent_lowat, so latency probes over HTTP/2 may wait behind the server's send buffers" >&2
    return 0
  fi
  [[ -e "$sysctl_file" ]] || ((was > rpm_notsent_lowat)) || return 0
  grep -q '^tcp-notsent-lowat-was=' "$note" 2>/dev/null || note_down "tcp-notsent-lowat-was=$was"
  printf '%s\n' "# Written by linkrate's server set-up (install.sh --rpm-port) and taken away" \
    "# by install.sh --remove: the responsiveness test's HTTP/2 latency probes" \
    "# wait behind the bytes a load connection holds unsent." \
    "net.ipv4.tcp_notsent_lowat = $rpm_notsent_lowat" >"$sysctl_file"
  if echo "$rpm_notsent_lowat" >"$notsent_lowat" 2>/dev/null; then
    ((was == rpm_notsent_lowat)) ||
      echo "$me: set net.ipv4.tcp_notsent_lowat to $rpm_notsent_lowat (it was $was), and at boot by $sysctl_file"
  else
    echo "$me: could not set net.ipv4.tcp_notsent_lowat now (in a container?); $sysctl_file sets it at the next boot" >&2
  fi
}
# Puts back the mark that limit_unsent() found, from the note in $1.
restore_unsent() {
  local was
  [[ -e "$sysctl_file" ]] || return 0
  rm -f "$sysctl_file"
  was=$(sed -n 's/^tcp-notsent-lowat-was=//p' "$1" 2>/dev/null | head -n 1)
  if [[ "$was" =~ ^[0-9]+$ ]] && echo "$was" >"$notsent_lowat" 2>/dev/null; then
    echo "$me: set net.ipv4.tcp_notsent_lowat back to $was"
  fi
}

if [[ -n "$remove" ]]; then
  # A configuration nginx rejected before is not ours to judge.
  valid_before=""
  [[ -z "$nginx_bin" ]] || ! "$nginx_bin" -t -q 2>/dev/null || valid_before=1
  committed=""
  keep_aside
  undo_steps+=(put_back)
  rm -f "${ours[@]}"
  if [[ -d "$data" ]]; then
    mv "$data" "$aside/data"
    undo_steps+=(restore_data)
  fi
  if [[ -n "$valid_before" ]] && ! check=$("$nginx_bin" -t 2>&1); then
    users=$(users_of_ours)
    echo "$me: nginx would reject its configuration without the linkrate files, so they stay${users:+; still used by:
$users}
$check" >&2
    exit 1
  fi
  committed=1
  restore_unsent "$aside/data/setup-note"
  if [[ -n "$nginx_bin" && -z "$valid_before" ]]; then
    fail "the linkrate site is gone, but nginx rejected its configuration already before, so it was not reloaded: $("$nginx_bin" -t 2>&1 | paste -sd ' ')"
  fi
  if [[ -n "$nginx_bin" ]] && nginx_pid >/dev/null; then
    # Sites enabled since this set-up last changed its note are someone
    # else's, and keep the nginx it started running.
    newer=""
    [[ ! -f "$aside/data/setup-note" ]] ||
      newer=$(find "$nginx_etc/sites-enabled" -mindepth 1 -maxdepth 1 -newer "$aside/data/setup-note")
    if grep -qx -e installed-nginx -e started-nginx "$aside/data/setup-note" 2>/dev/null && [[ -z "$newer" ]]; then
      stop_nginx || fail "nginx, which this set-up started, did not stop"
      echo "$me: stopped nginx, which this set-up had started"
    else
      "$nginx_bin" -s reload
    fi
  fi
  echo "$me: the linkrate site is gone (nginx itself stays installed)"
  exit 0
fi

if [[ -z "$nginx_bin" ]]; then
  command -v apt-get >/dev/null || fail "nginx is missing and there is no apt-get to install it"
  echo "$me: installing nginx-light"
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq nginx-light
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  note_down installed-nginx
fi
[[ -d "$nginx_etc/sites-enabled" ]] ||
  fail "$nginx_etc/sites-enabled is missing: this set-up expects Debian's layout of nginx"

# The nginx installed here brings its default site, open on port 80 of every
# address; nobody asked for it.
if noted installed-nginx && ! noted disabled-default-site; then
  if [[ -L "$nginx_etc/sites-enabled/default" ]]; then
    rm -f "$nginx_etc/sites-enabled/default"
    echo "$me: disabled nginx's default site (port 80), which came with the nginx installed here"
  fi
  note_down disabled-default-site
fi

# A port that a server block of another site listens on would be shared:
# clients would get whichever block nginx picks for their Host.
[[ -n "$cert" || -e "$nginx_etc/sites-enabled/linkrate-https" ]] && https_too=1 || https_too=""
for p in "$port" ${https_too:+"$https_port"} ${rpm_port:+"$rpm_port"} ${rpm_http_port:+"$rpm_http_port"}; do
  taken=$(other_listeners "$p")
  [[ -z "$taken" ]] || fail "port $p is already served by another nginx site ($(echo "$taken" | paste -sd ' ')): choose another with --port, --https-port, --rpm-port or --rpm-http-port"
done

committed=""
mapfile -t missing < <(linkrate_garbage_missing "$data")
if ((${#missing[@]})); then
  [[ -d "$data" ]] || undo_steps+=(remove_data_folder)
  undo_steps+=(remove_made_bodies)
  echo "$me: making the /garbage bodies in $data"
  linkrate_make_garbage "$data"
fi
chmod 755 "$data"

# Every file of ours is kept aside first, so that a result nginx rejects is
# rolled back and never stops nginx from loading its other sites.
keep_aside
undo_steps+=(reload_if_running put_back)

lr_port=$port lr_https_port=$https_port lr_cert=$cert lr_key=$key lr_ipv6=""
lr_rpm_port=$rpm_port lr_rpm_http_port=${rpm_http_port:-no}
# A host without IPv6 cannot listen on [::].
[[ -e /proc/net/if_inet6 ]] || lr_ipv6=no
mkdir -p "$(dirname "$locations")"
linkrate_render_site "$here/nginx/linkrate-locations.conf" >"$locations"
linkrate_render_site "$here/nginx/linkrate.conf" >"$site"
ln -sfn ../sites-available/linkrate "$nginx_etc/sites-enabled/linkrate"
if [[ -n "$cert" ]]; then
  linkrate_render_site "$here/nginx/linkrate-https.conf" >"$https_site"
  ln -sfn ../sites-available/linkrate-https "$nginx_etc/sites-enabled/linkrate-https"
fi
if [[ -n "$rpm_port" ]]; then
  linkrate_render_site "$here/nginx/linkrate-rpm.conf" >"$rpm_site"
  ln -sfn ../sites-available/linkrate-rpm "$nginx_etc/sites-enabled/linkrate-rpm"
fi

if ! check=$("$nginx_bin" -t 2>&1); then
  fail "nginx rejects the configuration, so nothing was changed:
$check"
fi
loaded=$("$nginx_bin" -T 2>/dev/null | grep -c "^# configuration file $nginx_etc/sites-enabled/linkrate:") || true
((loaded > 0)) ||
  fail "nginx's main configuration does not include $nginx_etc/sites-enabled/*, so nothing was changed"

# A port another program holds passes nginx -t but fails the reload, which
# would keep nginx on its old configuration for every site: roll back then too.
# The check asks as clients will: by this host's name and by loopback.
started=""
if nginx_pid >/dev/null; then
  "$nginx_bin" -s reload || fail "nginx did not take the new configuration, so the previous files are back"
else
  started=1
  undo_steps+=("stop_nginx")
  if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
    systemctl start nginx || fail "nginx did not start, so the previous files are back"
  else
    "$nginx_bin" || fail "nginx did not start, so the previous files are back"
  fi
fi
name=$(hostname -f 2>/dev/null || hostname)
for host in "$name:$port" "127.0.0.1:$port"; do
  answers "$port" "$host" ||
    fail "nginx does not serve the linkrate site on port $port for Host $host, so the previous files are back (is the port taken by another program? see /var/log/nginx/error.log)"
done
# A port of the responsiveness server that another program holds fails the
# whole reload, while the old configuration goes on serving the port above.
if [[ -n "$rpm_port" ]]; then
  if command -v openssl >/dev/null; then
    answers_nq "$rpm_port" tls ||
      fail "nginx does not serve the responsiveness test on port $rpm_port, so the previous files are back (is the port taken by another program? see /var/log/nginx/error.log)"
  else
    echo "$me: openssl is missing, so whether port $rpm_port answers over TLS was not checked"
  fi
fi
if [[ -n "$rpm_http_port" ]]; then
  answers_nq "$rpm_http_port" ||
    fail "nginx does not serve the responsiveness test on port $rpm_http_port, so the previous files are back (is the port taken by another program? see /var/log/nginx/error.log)"
fi

committed=1
[[ -z "$started" ]] || note_down started-nginx
[[ -z "$rpm_port" ]] || limit_unsent
echo "$me: serving http://$name:$port"
if [[ -e "$nginx_etc/sites-enabled/linkrate-https" ]]; then
  echo "$me: and HTTPS, as set in $https_site"
fi
if [[ -n "$rpm_port" ]]; then
  echo "$me: and the responsiveness test: https://$name:$rpm_port/.well-known/nq${rpm_http_port:+ and http://$name:$rpm_http_port/.well-known/nq}"
elif [[ -e "$nginx_etc/sites-enabled/linkrate-rpm" ]]; then
  echo "$me: and the responsiveness test, as set in $rpm_site"
fi
echo "$me: try it with: linkrate internet http://127.0.0.1:$port"
