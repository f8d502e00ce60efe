#!/usr/bin/env bash
# tovi inside programs that embed Lua: each host runs tests/hosts/check.lua
# its own way, with the build for its own Lua, and must report "ok" and
# exit 0. A host that is not installed is skipped in one line naming its
# Debian package.
#   tools/hosts.sh [--install | --install-only] [HOST ...]
#     --install       first install every host's package (apt-get --no-remove)
#     --install-only  install them, and run none
# Nothing a host runs reaches the network; servers listen on loopback only
# and are stopped by their PID.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# name, the command it needs, its package, the Lua it embeds
hosts=(
  "neovim nvim neovim luajit"
  "rpm rpm rpm 5.3"
  "pandoc pandoc pandoc 5.3"
  "texlua texlua texlive-binaries 5.3"
  "luatex-init luatex texlive-binaries 5.3"
  "luatex-shell-escape luatex texlive-binaries 5.3"
  "tshark tshark tshark 5.2"
  "sysbench sysbench sysbench luajit"
  "haproxy haproxy haproxy+curl 5.3"
  "mpv mpv mpv 5.2"
  "weechat weechat-headless weechat-headless+weechat-lua 5.3"
  "kresd kresd knot-resolver luajit"
  "dnsdist dnsdist dnsdist luajit"
  "nmap nmap nmap 5.3"
  "lsyncd lsyncd lsyncd 5.3"
  "imapfilter imapfilter imapfilter 5.2"
  "conky conky conky-cli 5.3"
  "lighttpd lighttpd lighttpd+lighttpd-modules-lua+curl 5.4"
  "prosody prosody prosody 5.4"
  "prosodyctl prosodyctl prosody 5.4"
  "rspamd rspamadm rspamd luajit"
  "vlc cvlc vlc-bin+vlc-plugin-base 5.2-linked"
  "nginx nginx nginx+libnginx-mod-http-lua+curl luajit"
)

install=0 run=1
case "${1:-}" in
  --install) install=1; shift ;;
  --install-only) install=1 run=0; shift ;;
esac
wanted=("$@")

if [ "$install" = 1 ]; then
  pkgs=()
  for h in "${hosts[@]}"; do read -r _ cmd pkg _ <<<"$h"; command -v "$cmd" >/dev/null || pkgs+=(${pkg//+/ }); done
  if [ ${#pkgs[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-remove "${pkgs[@]}"
  fi
fi
[ "$run" = 1 ] || exit 0

tmp=$(mktemp -d)
trap '[ -n "${TOVI_HOSTS_KEEP:-}" ] || rm -rf "$tmp"' EXIT
check=$root/tests/hosts/check.lua

# The modules for one Lua, built once per run.
build_for() {  # lua, or lua-linked for -DTOVI_LINK_LUA=ON -> prints the build folder
  local dir=$root/build/hosts-$1 lua=${1%-linked} link=OFF
  [ "$lua" != "$1" ] && link=ON
  if [ ! -f "$dir/.built" ]; then
    cmake -S "$root" -B "$dir" -DTOVI_LUA="$lua" -DTOVI_LINK_LUA=$link -DTOVI_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
    touch "$dir/.built"
  fi
  echo "$dir"
}

# Servers are started in the background, on loopback, and stopped by their
# PID; the server's exit status is the host's.
stop_server() {  # pid, signal
  local rc=0
  kill -"$2" "$1"
  wait "$1" || rc=$?
  return "$rc"
}
# The first request to a server that is starting: tried until it answers.
first_request() {  # url
  local i
  for i in $(seq 50); do curl -s -m 60 "$1" && return 0; sleep 0.2; done
  return 1
}
# A server that runs the check as it starts, stopped once it has reported.
serve() {  # result file, command...
  local result=$1 pid i
  shift
  "$@" &
  pid=$!
  for i in $(seq 100); do [ -s "$result" ] && break; sleep 0.2; done
  sleep 0.5
  stop_server "$pid" TERM
}
helpers=(stop_server first_request serve)

# Each host's way of running a Lua file: run_NAME WORKDIR LUAFILE
run_neovim() { nvim --headless --clean -u NONE -c "luafile $2" -c "qa!"; }
run_rpm() { rpm --eval "%{lua: dofile('$2')}"; }
run_pandoc() {
  printf 'dofile([[%s]])\nreturn {}\n' "$2" >"$1/filter.lua"
  echo "x" | pandoc --lua-filter="$1/filter.lua" -f markdown -t plain
}
run_texlua() { texlua "$2"; }
run_luatex-init() {
  # TeX mode, the check in the initialisation script (--lua)
  printf 'dofile([[%s]])\n' "$2" >"$1/init.lua"
  (cd "$1" && luatex --ini --interaction=nonstopmode --lua="$1/init.lua" '\relax\end')
}
run_luatex-shell-escape() {
  # TeX mode: C modules only with shell escape, found by kpse in CLUAINPUTS
  # (package.cpath is not searched there)
  printf '\\catcode`\\{=1 \\catcode`\\}=2 \\directlua{dofile([[%s]])}\\end\n' "$2" >"$1/doc.tex"
  (cd "$1" && CLUAINPUTS=${TOVI_HOST_CPATH%/\?.so} TOVI_HOST_CPATH=/nowhere/?.so \
     luatex --ini --shell-escape --interaction=nonstopmode doc.tex)
}
run_tshark() {
  # an empty capture: the pcap header alone
  printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' \
    >"$1/empty.pcap"
  HOME=$1 tshark -X "lua_script:$2" -r "$1/empty.pcap"
}
run_sysbench() {
  printf 'dofile([[%s]])\nfunction event() end\n' "$2" >"$1/bench.lua"
  sysbench --threads=1 --events=1 "$1/bench.lua" run
}
run_haproxy() {
  # the check at lua-load, and an action of tovi.string's serving requests
  cat >"$1/action.lua" <<LUA
dofile([[$2]])
local S = require "tovi.string"
core.register_action("tovi", { "http-req" }, function(txn)
  txn:set_var("txn.words", S.count(txn.sf:path(), "[a-z]+"))
end)
LUA
  cat >"$1/haproxy.cfg" <<CONF
global
  lua-load $1/action.lua
defaults
  mode http
  timeout client 5s
  timeout server 5s
  timeout connect 5s
frontend f
  bind 127.0.0.1:18083
  http-request lua.tovi
  http-request return status 200 content-type text/plain lf-string "%[var(txn.words)]\\n"
CONF
  haproxy -f "$1/haproxy.cfg" -db &
  local pid=$! rc=0 i
  first_request http://127.0.0.1:18083/a/bb/c
  for i in $(seq 200); do curl -s -m 5 -o /dev/null http://127.0.0.1:18083/x/y; done
  [ "$(curl -s -m 5 http://127.0.0.1:18083/one/two/three)" = 3 ] || rc=1
  stop_server "$pid" USR1 || rc=$? # a soft stop
  return "$rc"
}

run_mpv() { mpv --no-config --vo=null --ao=null --idle=no --script="$2" av://lavfi:anullsrc=d=0.5; }
run_weechat() {
  # WeeChat 3.8 crashes on io.stdout:write; the check writes to a file
  weechat-headless -d "$1/home" -r "/lua load $2;/quit"
}
run_kresd() {
  printf 'dofile([[%s]])\nquit()\n' "$2" >"$1/kresd.conf"
  mkdir -p "$1/run"
  kresd -n -c "$1/kresd.conf" "$1/run"
}
run_dnsdist() {
  # no security-poll lookups: nothing may reach the network
  printf 'setSecurityPollSuffix("")\ndofile([[%s]])\n' "$2" >"$1/dnsdist.conf"
  dnsdist --check-config -C "$1/dnsdist.conf"
}
run_nmap() {
  # a prerule script alone, and no target: nothing is scanned
  printf 'description = "tovi"\ncategories = { "safe" }\nprerule = function() return true end\naction = function() dofile([[%s]]) end\n' \
    "$2" >"$1/tovi.nse"
  nmap --script="$1/tovi.nse"
}
run_lsyncd() {
  # lsyncd would watch for ever: the config leaves, closing the state as
  # lsyncd's own exit does
  printf 'dofile([[%s]])\nos.exit(0, true)\n' "$2" >"$1/lsyncd.conf"
  lsyncd -nodaemon "$1/lsyncd.conf"
}
run_imapfilter() {
  printf 'dofile([[%s]])\n' "$2" >"$1/config.lua"
  HOME=$1 imapfilter -c "$1/config.lua"
}
run_conky() {
  printf 'function conky_tovi() dofile([[%s]]) return "checked" end\n' "$2" >"$1/conky.lua"
  printf 'conky.config = { out_to_console = true, total_run_times = 1, update_interval = 0.1, lua_load = [[%s]] }\nconky.text = [[${lua tovi}]]\n' \
    "$1/conky.lua" >"$1/conky.conf"
  conky -c "$1/conky.conf"
}
run_lighttpd() {
  mkdir -p "$1/www"
  printf 'dofile([[%s]])\nlighty.r.resp_body:set("checked\\n")\nreturn 200\n' "$2" >"$1/magnet.lua"
  printf 'server.document-root = "%s/www"\nserver.bind = "127.0.0.1"\nserver.port = 18081\nserver.modules = ( "mod_magnet" )\nmagnet.attract-raw-url-to = ( "%s/magnet.lua" )\nserver.errorlog = "%s/error.log"\n' \
    "$1" "$1" "$1" >"$1/lighttpd.conf"
  lighttpd -D -f "$1/lighttpd.conf" &
  local pid=$!
  first_request http://127.0.0.1:18081/
  stop_server "$pid" TERM
}
run_prosody() {
  # the server, whose globals are locked by the time it loads a module
  mkdir -p "$1/plugins" "$1/data"
  printf 'dofile([[%s]])\n' "$2" >"$1/plugins/mod_tovicheck.lua"
  printf 'run_as_root = true\ndaemonize = false\npidfile = "%s/prosody.pid"\ndata_path = "%s/data"\nplugin_paths = { "%s/plugins" }\ninterfaces = { "127.0.0.1" }\nc2s_ports = { 15222 }\nmodules_disabled = { "s2s" }\nmodules_enabled = { "tovicheck" }\nlog = { info = "%s/prosody.log" }\nVirtualHost "localhost"\n' \
    "$1" "$1" "$1" "$1" >"$1/prosody.cfg.lua"
  serve "$TOVI_HOST_RESULT" prosody --config "$1/prosody.cfg.lua"
}
run_prosodyctl() {
  # a command module of prosodyctl, Prosody's control tool
  mkdir -p "$1/plugins" "$1/data"
  printf 'module:set_global()\nfunction module.command() dofile([[%s]]) return 0 end\n' "$2" \
    >"$1/plugins/mod_tovicheck.lua"
  printf 'run_as_root = true\npidfile = "%s/prosody.pid"\ndata_path = "%s/data"\nplugin_paths = { "%s/plugins" }\nlog = { info = "%s/prosody.log" }\n' \
    "$1" "$1" "$1" "$1" >"$1/prosody.cfg.lua"
  prosodyctl --config "$1/prosody.cfg.lua" mod_tovicheck run
}
run_rspamd() {
  printf 'dofile([[%s]])\n' "$2" >"$1/check.lua"
  rspamadm lua -s "$1/check.lua" -b
}
run_vlc() {
  # VLC's Lua plugin keeps its Lua to itself, so this takes the build that
  # links it (-DTOVI_LINK_LUA=ON); VLC refuses to run as root
  mkdir -p "$1/home/.local/share/vlc/lua/intf"
  printf 'dofile([[%s]])\nvlc.misc.quit()\n' "$2" >"$1/home/.local/share/vlc/lua/intf/tovicheck.lua"
  chmod -R a+rwX "$1"
  chmod a+x "$(dirname "$1")"
  local as=()
  [ "$(id -u)" -eq 0 ] && as=(runuser -u nobody --)
  "${as[@]}" env HOME="$1/home" TOVI_HOST_CPATH="$TOVI_HOST_CPATH" TOVI_HOST_RESULT="$TOVI_HOST_RESULT" \
    cvlc -I luaintf --lua-intf tovicheck
}
run_nginx() {
  # OpenResty's Lua module: the check in a request handler, then more
  # requests for a little load; nginx passes on only the environment named
  local mods=/usr/lib/nginx/modules
  mkdir -p "$1/logs"
  # a worker started by root runs as nobody, and writes the result here
  chmod a+rwx "$1"
  chmod a+x "$(dirname "$1")"
  cat >"$1/nginx.conf" <<CONF
load_module $mods/ndk_http_module.so;
load_module $mods/ngx_http_lua_module.so;
env TOVI_HOST_CPATH;
env TOVI_HOST_RESULT;
worker_processes 1;
error_log $1/logs/error.log;
pid $1/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  server {
    listen 127.0.0.1:18082;
    location /check { content_by_lua_block { dofile([[$2]]) ngx.say("checked") } }
    location /load {
      content_by_lua_block {
        local S = require "tovi.string"
        ngx.say(S.gsub(ngx.var.uri, "[a-z]+", string.upper))
      }
    }
  }
}
CONF
  nginx -p "$1" -c "$1/nginx.conf" -g "daemon off;" &
  local pid=$! rc=0 i
  first_request http://127.0.0.1:18082/check
  for i in $(seq 200); do curl -s -m 10 -o /dev/null http://127.0.0.1:18082/load/x; done
  [ "$(curl -s -m 10 http://127.0.0.1:18082/load/ok/go)" = /LOAD/OK/GO3 ] || rc=1
  stop_server "$pid" QUIT || rc=$? # a graceful stop
  return "$rc"
}

passed=0 failed=0 skipped=0
for h in "${hosts[@]}"; do
  read -r name cmd pkg lua <<<"$h"
  if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $name "* ]]; then continue; fi
  if ! command -v "$cmd" >/dev/null; then
    echo "host $name: skipped, not installed (Debian: ${pkg//+/ })"
    skipped=$((skipped + 1))
    continue
  fi
  dir=$(build_for "$lua")
  work=$tmp/$name
  mkdir -p "$work"
  result=$work/result
  rc=0
  export -f "run_$name" "${helpers[@]}"
  TOVI_HOST_CPATH="$dir/?.so" TOVI_HOST_RESULT=$result timeout 300 bash -c '"run_$0" "$@"' "$name" "$work" "$check" \
    >"$work/log" 2>&1 </dev/null || rc=$?
  line=$(cat "$result" 2>/dev/null || echo "no result")
  if [ "$rc" -eq 0 ] && [[ "$line" == ok* ]]; then
    echo "host $name ($lua): $line"
    passed=$((passed + 1))
  else
    echo "host $name ($lua): FAILED, exit $rc: $line"
    tail -n 20 "$work/log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "hosts: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
