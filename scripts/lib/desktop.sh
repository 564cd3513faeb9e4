# Sourced by the scripts that run windows without a desktop of their own.

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# Starts Xvfb at full HD on the first free display number from $1 on, exports DISPLAY and leaves
# its process id in $xvfb.
start_virtual_display() {
  local display=$1
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
  xvfb=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
}

# Makes the prefix $1 ready: one persistent wineserver with closed streams, then wineboot.
# Otherwise wine's services inherit the caller's pipes, and whoever reads them (CTest, CI)
# waits for them forever. The caller ends the server with "$wineserver" -k.
start_wine() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p >/dev/null 2>&1 </dev/null &
  "$wine" wineboot >/dev/null 2>&1 </dev/null || true
}
