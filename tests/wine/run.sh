#!/usr/bin/env bash
# One end-to-end case of the stub under Wine: run.sh CASE
# Each case builds its self-extractor with mksfx, plays a wizdriver script
# against it and compares what was extracted with unzip's result.
#
# Control ids used below: wizard Back 100, Next 101, Cancel/Finish 102, edit
# box 103; message boxes OK 1, Cancel 2, Yes 6, No 7; abort prompt Continue
# 109, Cancel 108; overwrite prompt Yes 113, Yes to All 114, No 115; part and
# password dialogs edit 111, OK 1, Cancel 2.
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"

CASE=$1
W=$WINE_STATE/cases/$CASE
rm -rf "$W"
mkdir -p "$W"
cd "$W"
S=$W/script.txt
SFX=$W/setup.exe
WSFX=$(winpath "$SFX")

# Walked with Enter alone; the destination is TEMP as given, and Finish opens
# the configured file from the destination folder.
case_enter_walk() {
    make_tree in
    printf '@echo ran> launched.txt\r\n' > in/after.bat
    make_sfx "$SFX" --title "Enter Walk" --text "Line one" --run after.bat in
    mkdir out
    cat > "$S" <<END
env TEMP $(winpath out)
start $WSFX
wait wizard
key wizard return
expect wizard 103 "$(winpath out)"
key wizard return
expect wizard 102 Finish
key wizard return
exit 0
END
    run_driver "$S"
    wait_for_file out/launched.txt
    rm out/launched.txt
    unzip_reference "$SFX" ref
    same_tree ref out
    same_times ref out
}

# The same walk with real key presses: X key events sent to the wizard's X
# window, which reach the window procedure through Wine's keyboard input, so
# the keyboard focus has to be on the window itself. Keyboard input goes to
# the foreground window of the whole Wine session: this case runs after the
# others (see CMakeLists.txt).
case_keyboard_walk() {
    make_tree in
    make_sfx "$SFX" in
    mkdir out
    cat > "$S" <<END
env TEMP $(winpath out)
start $WSFX
wait wizard
signal $(winpath key1)
expect wizard 103 "$(winpath out)"
signal $(winpath key2)
expect wizard 102 Finish
signal $(winpath key3)
exit 0
END
    run_driver "$S" &
    local driver=$! key x y w h xid
    for key in key1 key2 key3; do
        wait_for_file $key
        read -r x y w h xid < $key
        # The last press ends the program; the key release then finds no window.
        xdotool key --window "$xid" Return 2> /dev/null || [ $key = key3 ] || fail "xdotool"
    done
    wait $driver || fail "wizdriver script $S"
    unzip_reference "$SFX" ref
    same_tree ref out
}

# The keyboard alone, with real key presses as in keyboard_walk: Tab and
# Shift+Tab move the focus through the welcome page in reading order, into
# the welcome text and out of it again both ways, Alt+N
# goes on; on the destination page the folder is typed over the proposal
# (Greek and Cyrillic, outside code page 1252), Alt+R opens the folder
# browser and Escape closes it again with the typed folder kept, Alt+N
# asks to create the folder and Enter says Yes; Enter ends on Finish. The
# files land in the folder as typed. Each press is made by this script
# between two steps of the driver, which checks where the focus went.
case_keyboard_typed_walk() {
    make_tree in
    mkdir out
    make_sfx "$SFX" --dir "$(winpath out)" in
    local typed
    typed="$(winpath out)\\Ελληνικά каталог"
    cat > "$S" <<END
start $WSFX
focus wizard 101
signal $(winpath k-Tab)
focus wizard 102
signal $(winpath k-Tab)
focus wizard 103
signal $(winpath k-Tab)
focus wizard 101
signal $(winpath k-shift+Tab)
focus wizard 103
signal $(winpath k-shift+Tab)
focus wizard 102
signal $(winpath k-Tab)
focus wizard 103
signal $(winpath k-alt+n)
focus wizard 103
signal $(winpath k-End)
signal $(winpath t-typed)
expect wizard 103 "$typed"
signal $(winpath k-Tab)
focus wizard 109
signal $(winpath k-shift+Tab)
focus wizard 103
signal $(winpath k-alt+r)
wait "Browse for Folder"
signal $(winpath b-Escape)
gone "Browse for Folder"
focus wizard 109
expect wizard 103 "$typed"
signal $(winpath k-alt+n)
wait "Destination Folder"
signal $(winpath m-Return)
expect wizard 102 Finish
focus wizard 102
signal $(winpath k-Return)
exit 0
END
    run_driver "$S" &
    local driver=$! step x y w h xid key window
    for step in k-Tab k-Tab k-Tab k-shift+Tab k-shift+Tab k-Tab k-alt+n k-End t-typed k-Tab k-shift+Tab k-alt+r b-Escape k-alt+n m-Return \
        k-Return; do
        wait_for_file "$step"
        read -r x y w h xid < "$step"
        rm "$step"
        key=${step#?-}
        case $step in
        k-*) window=$xid ;;
        b-*) window=$(xdotool search --name '^Browse for Folder$' | head -1) ;;
        m-*) window=$(xdotool search --name '^Destination Folder$' | head -1) ;;
        t-*) window=$xid ;;
        esac
        # The last press ends the program; the key release then finds no window.
        if [ "$key" = typed ]; then
            # Behind the proposal (End went there). Keys sent to a window
            # carry no Shift of their own, so the text has no character that
            # needs one on the US layout but the letters outside it, which
            # xdotool maps to a key of their own.
            xdotool type --window "$window" --delay 30 '\Ελληνικά каталог' 2> /dev/null || fail "xdotool type"
        else
            xdotool key --window "$window" "$key" 2> /dev/null || [ "$step" = k-Return ] || fail "xdotool $key"
        fi
    done
    wait $driver || fail "wizdriver script $S"
    unzip_reference "$SFX" ref
    same_tree ref "out/Ελληνικά каталог"
}

# Back and Next keep the folder the user typed, so does a cancelled folder
# browser; Cancel ends without extracting.
case_back_next() {
    make_tree in
    make_sfx "$SFX" in
    cat > "$S" <<END
env TEMP $(winpath unused)
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath typed)"
click wizard 100
hidden wizard 109
click wizard 101
expect wizard 103 "$(winpath typed)"
click wizard 109
wait "Browse for Folder"
expectsub "Browse for Folder" "Select Destination Folder"
click "Browse for Folder" 2
gone "Browse for Folder"
expect wizard 103 "$(winpath typed)"
click wizard 102
exit 4
END
    run_driver "$S"
    [ ! -e typed ] && [ ! -e unused ] || fail "something was extracted"
}

# The destination page's first proposal: "C:\" without TEMP; a configured
# folder wins over TEMP.
case_default_destination() {
    make_tree in
    make_sfx "$SFX" in
    make_sfx "$W/configured.exe" --dir 'C:\Configured Folder' in
    cat > "$S" <<END
unsetenv TEMP
start $WSFX
click wizard 101
expect wizard 103 "C:\\"
click wizard 102
exit 4
END
    run_driver "$S"
    cat > "$S" <<END
env TEMP $(winpath unused)
start $(winpath configured.exe)
click wizard 101
expect wizard 103 "C:\\Configured Folder"
click wizard 102
exit 4
END
    run_driver "$S"
}

# A missing destination: No keeps the page, Yes creates the folder tree.
case_create_destination() {
    make_tree in
    make_sfx "$SFX" in
    cat > "$S" <<END
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath new/deeper)"
click wizard 101
wait "Destination Folder"
expectsub "Destination Folder" "The folder $(winpath new/deeper) does not exist.  Would you like to create it?"
click "Destination Folder" 7
gone "Destination Folder"
expect wizard 103 "$(winpath new/deeper)"
click wizard 101
waitnew "Destination Folder"
click "Destination Folder" 6
END
    press_finish >> "$S"
    run_driver "$S"
    unzip_reference "$SFX" ref
    same_tree ref new/deeper
}

# A destination that is a file: no question, the creation error, the page
# stays. A missing drive's root (too short to be created): after Yes, the
# same error.
case_destination_is_file() {
    make_tree in
    make_sfx "$SFX" in
    echo file > plain
    cat > "$S" <<END
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath plain)"
click wizard 101
wait "Folder Creation Error"
expectsub "Folder Creation Error" "unable to create the folder $(winpath plain)."
click "Folder Creation Error" 1
gone "Folder Creation Error"
expect wizard 103 "$(winpath plain)"
settext wizard 103 "Q:\\"
click wizard 101
wait "Destination Folder"
click "Destination Folder" 6
waitnew "Folder Creation Error"
expectsub "Folder Creation Error" "unable to create the folder Q:\\."
click "Folder Creation Error" 1
gone "Folder Creation Error"
click wizard 102
exit 4
END
    run_driver "$S"
    [ "$(cat plain)" = file ] || fail "the file was changed"

    # A folder of 260 UTF-16 units typed into the box is refused with its
    # message and stays as typed (never cut to a folder of another name);
    # one of 259 goes on to the creation question.
    local d259 d260
    d259="C:\\$(printf '%0256d' 0 | tr 0 d)"
    d260="${d259}e"
    cat > "$S" <<END
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$d260"
click wizard 101
wait "Destination Folder"
expectsub "Destination Folder" "A path may have at most 259 characters."
click "Destination Folder" 1
gone "Destination Folder"
expect wizard 103 "$d260"
settext wizard 103 "$d259"
click wizard 101
wait "Destination Folder"
expectsub "Destination Folder" "does not exist"
click "Destination Folder" 7
gone "Destination Folder"
click wizard 102
exit 4
END
    run_driver "$S"
}

# The overwrite prompt: Yes (here by Enter, after an Escape that must do
# nothing) replaces, No keeps, Yes to All replaces the rest without asking.
case_overwrite() {
    make_numbered in 6
    make_sfx "$SFX" --confirm-overwrite in
    mkdir out
    for i in 02 03 04 05; do echo old > out/f$i.txt; done
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
expectsub "Confirm Overwrite" "$(winpath out)\\f02.txt"
expectsub "Confirm Overwrite" "already exists.  Overwrite it?"
key "Confirm Overwrite" return
waitnew "Confirm Overwrite"
expectsub "Confirm Overwrite" "f03.txt"
click "Confirm Overwrite" 115
waitnew "Confirm Overwrite"
expectsub "Confirm Overwrite" "f04.txt"
click "Confirm Overwrite" 116
END
        press_finish
    } > "$S"
    run_driver "$S"
    # No keeps f03.txt; No to All keeps f04.txt and f05.txt without asking.
    for i in 03 04 05; do
        [ "$(cat out/f$i.txt)" = old ] || fail "f$i.txt was replaced"
        echo old > in/f$i.txt
    done
    same_tree in out
}

# Cancel (and Escape) in the overwrite prompt keeps the file and stops the
# extraction; the user is told what was extracted where.
case_overwrite_cancel() {
    make_numbered in 4
    make_sfx "$SFX" --confirm-overwrite in
    mkdir out
    echo old > out/f02.txt
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
key "Confirm Overwrite" escape
wait "Extraction Canceled"
expectsub "Extraction Canceled" "1 file was extracted to $(winpath out)"
click "Extraction Canceled" 1
gone wizard
exit 4
END
    } > "$S"
    run_driver "$S"
    [ "$(ls out)" = "$(printf 'f01.txt\nf02.txt')" ] || fail "extracted: $(ls out)"
    [ "$(cat out/f02.txt)" = old ] || fail "f02.txt was replaced"
}

# Cancel during the extraction, in the middle of a large deflated file. The
# overwrite prompt for that file holds the extraction at a known place;
# Escape posted right behind the answer reaches the wizard at the first queue
# drain inside the file (after 10,000 bytes of output).
cancel_common() {
    make_numbered in 5
    head -c 3000000 /dev/zero > in/f03.bin
    make_sfx "$SFX" --confirm-overwrite "$@" in
    mkdir out
    echo old > out/f03.bin
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
expectsub "Confirm Overwrite" "f03.bin"
click "Confirm Overwrite" 113
key wizard escape
wait "Abort Extraction"
expectsub "Abort Extraction" "The archive has not yet been fully extracted."
END
    } > "$S"
}

# Escape in the abort prompt continues, as Enter does.
case_abort_continue() {
    cancel_common
    cat >> "$S" <<END
key "Abort Extraction" escape
gone "Abort Extraction"
END
    press_finish >> "$S"
    run_driver "$S"
    same_tree in out
}

# Cancel there stops the file being written and the program ends; later
# entries are not extracted.
case_abort_cancel() {
    cancel_common
    cat >> "$S" <<END
click "Abort Extraction" 108
wait "Extraction Canceled"
expectsub "Extraction Canceled" "2 files were extracted to $(winpath out) and are left there"
click "Extraction Canceled" 1
gone wizard
exit 4
END
    run_driver "$S"
    [ "$(ls out)" = "$(printf 'f01.txt\nf02.txt\nf03.bin')" ] || fail "extracted: $(ls out)"
    # The file it was replacing stays as it was (the new data went to
    # f03.bin.~sfx, which the stop removed).
    [ "$(cat out/f03.bin)" = old ] || fail "f03.bin is not the user's file any more"
}

# A damaged entry over the user's file, replaced with Yes: neither the first
# try nor the retry (Yes in the error box) nor No touches the user's file,
# and nothing of the entry is left, under its name or the replacement's.
case_damaged_over_user_file() {
    mkdir in
    seq 1 3000 > in/a.txt
    seq 5000 90000 > in/damaged.txt
    (cd in && zip -q -0 ../all.zip a.txt damaged.txt)
    python3 - "$HERE/../compare" "$SFX_STUB" all.zip "$SFX" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sfxcompare
class Args:
    stub = sys.argv[2]
sfxcompare.wrap_zip(Args, sys.argv[3], sys.argv[4], flags=(1, 0, 0, 0))
data = bytearray(open(sys.argv[4], "rb").read())
data[data.index(b"77777\n")] ^= 1
open(sys.argv[4], "wb").write(bytes(data))
PY
    mkdir out
    echo "the user's own file" > out/damaged.txt
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
expectsub "Confirm Overwrite" "damaged.txt"
click "Confirm Overwrite" 113
wait "Extraction Error"
expectsub "Extraction Error" "The data of $(winpath out)\\damaged.txt is damaged: the file cannot be extracted"
click "Extraction Error" 6
waitnew "Confirm Overwrite"
click "Confirm Overwrite" 113
waitnew "Extraction Error"
click "Extraction Error" 7
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    [ "$(cat out/damaged.txt)" = "the user's own file" ] || fail "the user's file changed"
    [ "$(ls out)" = "$(printf 'a.txt\ndamaged.txt')" ] || fail "left: $(ls out)"
    cmp in/a.txt out/a.txt || fail "a.txt differs"
}

# A real full disk: out is a 1 MiB tmpfs (mounted by the superuser; the case
# says it is skipped otherwise) holding the user's file of 280,000 bytes. Two
# entries of 2 MB do not fit, one new and one over the user's file; a small
# one between them does. Each failure is reported and skipped with No; the
# user's file stays as it was, no NAME.~sfx and nothing of the new file stay.
case_full_disk() {
    mkdir -p in out
    python3 -c "
open('in/new.dat', 'wb').write(b''.join(b'%08d new text of a large file\\n' % i for i in range(60000)))
open('in/user.dat', 'wb').write(b''.join(b'%08d some text of a large file\\n' % i for i in range(60000)))"
    printf 'small\n' > in/small.txt
    make_sfx "$SFX" in
    if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=1m tmpfs out; then
        echo "full disk: skipped (a tmpfs can be mounted by the superuser only)"
        return 0
    fi
    trap 'umount "$W/out"' EXIT
    python3 -c "open('out/user.dat', 'wb').write(b'the user\\'s own file\\n' * 14000)"
    cp out/user.dat user.dat
    {
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The file $(winpath out)\\new.dat could not be written: the disk is full."
click "Extraction Error" 7
waitnew "Extraction Error"
expectsub "Extraction Error" "The file $(winpath out)\\user.dat could not be written: the disk is full."
click "Extraction Error" 7
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    cmp user.dat out/user.dat || fail "the user's file changed"
    [ "$(ls -A out)" = "$(printf 'small.txt\nuser.dat')" ] || fail "left: $(ls -A out)"
    cmp in/small.txt out/small.txt || fail "small.txt differs"
}

# A race in the destination: while the stub writes 300 files, every other
# one into out/sub, swapfolder (another Win32 program) renames out/sub away
# whenever Windows lets it, and a helper on the Linux side (Wine makes no
# links) at once puts a link to a folder outside in its place (far/sub: the
# same name, and a path of the same length, so that only the comparison of
# the held folder's final path with its parent's, character by character,
# tells them apart), and up to 20 ms later the folder back; again and
# again. The stub holds out/sub, with
# sharing that forbids the rename, while it writes there, and lets it go for
# each file of out: each time it comes back to out/sub, a link may stand in
# its place, which under Wine looks like a plain folder. In 5 rounds nothing
# is written outside, and every file written is whole. (The helper's own
# calls are bound by no sharing rule of Windows: no Windows program could
# make them, and only the Win32 rename decides when a swap begins.) The
# archive is made by Python's zipfile, in that alternating order.
case_race_swapped_folder() {
    mkdir -p in/sub far/sub
    local i round rc f src swapper helper
    for i in $(seq 1 150); do
        printf 'file %d\n' "$i" > "in/sub/f$i.txt"
        printf 'root %d\n' "$i" > "in/r$i.txt"
    done
    python3 - in alternating.zip <<'PY'
import sys, zipfile
src, out = sys.argv[1:3]
with zipfile.ZipFile(out, "w") as z:
    for i in range(1, 151):
        z.write("%s/sub/f%d.txt" % (src, i), "sub/f%d.txt" % i)
        z.write("%s/r%d.txt" % (src, i), "r%d.txt" % i)
PY
    make_sfx "$SFX" alternating.zip
    cp "${SFX_DRIVER%/*}/swapfolder.exe" .
    cat > helper.py <<'PY'
import ctypes, os, random, sys, time
out, outside, stop = sys.argv[1:4]
sub, away = out + "/sub", out + "/sub.away"
libc = ctypes.CDLL(None, use_errno=True)
def put_back():
    # As a Windows move would: never over a folder of that name (rename(2)
    # would replace an empty one, even one the stub holds).
    return libc.renameat2(-100, away.encode(), -100, sub.encode(), 1) == 0   # AT_FDCWD, RENAME_NOREPLACE
n = 0
while True:
    if not os.path.isdir(away):
        if os.path.exists(stop):
            break
        time.sleep(0.0002)
        continue
    try:
        os.symlink(outside, sub)
    except OSError:
        pass    # the stub made a folder of that name in the gap
    # Up to 20 ms: the stub's look at the folder falls before or after the
    # link goes.
    time.sleep(random.choice((0, 0.0005, 0.002, 0.02)))
    if os.path.islink(sub):
        os.remove(sub)
    if not put_back():
        n += 1
        os.rename(away, "%s.%d" % (away, n))
PY
    for round in 1 2 3 4 5; do
        rm -rf out stop stopped
        mkdir out
        python3 helper.py "$W/out" "$W/far/sub" "$W/stopped" &
        helper=$!
        wine swapfolder.exe "$(winpath out)\\sub" "$(winpath stop)" < /dev/null > swap.log 2>&1 &
        swapper=$!
        rc=0
        wine "$SFX" /S "/D=$(winpath out)" < /dev/null > /dev/null 2>&1 || rc=$?
        touch stop
        wait $swapper || fail "swapfolder failed: $(cat swap.log)"
        # The helper puts back what the last rename took away, then ends.
        touch stopped
        wait $helper || fail "the helper failed"
        echo "round $round: exit $rc, swapfolder: $(tail -1 swap.log)"
        [ -z "$(ls -A far/sub)" ] || fail "round $round: $(ls far/sub | wc -l) files written outside"
        [ $rc = 0 ] || [ $rc = 1 ] || fail "round $round: exit $rc"
        [ -n "$(ls -A out/sub 2>/dev/null)" ] || fail "round $round: nothing written"
        while read -r f; do
            # A folder the stub made in the gap is renamed sub.away.N.
            case ${f##*/} in r*) src=in/${f##*/} ;; *) src=in/sub/${f##*/} ;; esac
            cmp -s "$src" "out/$f" || fail "round $round: out/$f is not whole"
        done < <(cd out && find . -type f | sed 's|^\./||')
    done
}

# A large stored entry moves the bar and drains the queue on the same clock
# as decoded output: Cancel acts inside it, before the entry is complete.
# The overwrite prompt for it holds the extraction at a known place.
case_stored_progress_cancel() {
    make_numbered in 5
    head -c 200000000 /dev/zero > in/f03.bin
    make_sfx "$SFX" --store --confirm-overwrite in
    rm in/f03.bin
    mkdir out
    echo old > out/f03.bin
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
expectsub "Confirm Overwrite" "f03.bin"
click "Confirm Overwrite" 113
moving wizard 104
key wizard escape
wait "Abort Extraction"
click "Abort Extraction" 108
wait "Extraction Canceled"
click "Extraction Canceled" 1
gone wizard
exit 4
END
    } > "$S"
    run_driver "$S"
    [ "$(ls out)" = "$(printf 'f01.txt\nf02.txt\nf03.bin')" ] || fail "extracted: $(ls out)"
    # A stop keeps the file the entry was to replace.
    [ "$(stat -c %s out/f03.bin)" = 4 ] && [ "$(cat out/f03.bin)" = old ] ||
        fail "f03.bin was replaced before Cancel acted ($(stat -c %s out/f03.bin) bytes)"
    rm -f out/f03.bin "$SFX"
}

# A close request (Alt+F4, the close box) during the extraction asks as
# Cancel does; confirmed, it stops the extraction and the program still ends.
case_close_during_extraction() {
    make_numbered in 6
    make_sfx "$SFX" --confirm-overwrite in
    mkdir out
    echo old > out/f03.txt
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
click "Confirm Overwrite" 113
close wizard
wait "Abort Extraction"
click "Abort Extraction" 108
wait "Extraction Canceled"
click "Extraction Canceled" 1
gone wizard
exit 4
END
    } > "$S"
    run_driver "$S"
    [ "$(ls out)" = "$(printf 'f01.txt\nf02.txt\nf03.txt')" ] || fail "extracted: $(ls out)"
}

# A quit message posted while the overwrite prompt holds the extraction: the
# prompt ends (as No), the queue drain before the next entry keeps the quit,
# the extraction stops and the program ends.
case_quit_during_extraction() {
    make_numbered in 6
    make_sfx "$SFX" --confirm-overwrite in
    mkdir out
    echo old > out/f03.txt
    {
        walk_into_out
        cat <<END
wait "Confirm Overwrite"
quit
gone wizard
exit 4
END
    } > "$S"
    run_driver "$S"
    [ "$(ls out)" = "$(printf 'f01.txt\nf02.txt\nf03.txt')" ] && [ "$(cat out/f03.txt)" = old ] ||
        fail "extracted: $(ls out)"
}

# A file that cannot be written (a folder of its name is in the way): Yes
# tries again, and succeeds once the folder is gone; No skips it; Cancel stops.
case_write_error() {
    make_numbered in 6
    make_sfx "$SFX" in
    mkdir -p out/f02.txt out/f04.txt out/f05.txt
    {
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The file $(winpath out)\\f02.txt could not be written: a folder stands in its place."
click "Extraction Error" 6
waitnew "Extraction Error"
signal $(winpath ready)
waitfile $(winpath go)
click "Extraction Error" 6
waitnew "Extraction Error"
expectsub "Extraction Error" "f04.txt"
click "Extraction Error" 7
waitnew "Extraction Error"
expectsub "Extraction Error" "f05.txt"
click "Extraction Error" 2
wait "Extraction Canceled"
expectsub "Extraction Canceled" "3 files were extracted to $(winpath out)"
click "Extraction Canceled" 1
gone wizard
exit 4
END
    } > "$S"
    run_driver "$S" &
    local driver=$!
    wait_for_file ready
    rmdir out/f02.txt
    touch go
    wait $driver || fail "wizdriver script $S"
    cmp in/f02.txt out/f02.txt || fail "f02.txt not written on retry"
    [ -d out/f04.txt ] && [ -d out/f05.txt ] && [ -f out/f03.txt ] && [ ! -e out/f06.txt ] ||
        fail "extracted: $(ls -F out)"
}

# A full disk (a tmpfs of 64 KiB mounted as the destination): the box says
# the disk is full, Skip All skips the later files that do not fit without a
# box each, a small one behind them is still written, and the last page
# counts the failures. Skipped, with a message, where no tmpfs can be mounted.
case_disk_full() {
    mkdir in out
    head -c 30000 /dev/urandom > in/a.bin
    for i in 1 2 3; do head -c 50000 /dev/urandom > in/b$i.bin; done
    echo small > in/c.txt
    make_sfx "$SFX" in
    if ! mount -t tmpfs -o size=64k tmpfs out 2> mount.log; then
        echo "skipped: no tmpfs can be mounted here ($(cat mount.log))"
        return 0
    fi
    trap 'umount "$PWD/out"' EXIT
    {
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The file $(winpath out)\\b1.bin could not be written: the disk is full."
click "Extraction Error" 118
expectsub wizard "3 files could not be extracted."
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    cmp in/a.bin out/a.bin && cmp in/c.txt out/c.txt || fail "the files that fit differ"
    [ "$(ls out)" = "$(printf 'a.bin\nc.txt')" ] || fail "a file that did not fit was left: $(ls out)"
}

# What a screen reader reads of each page and of the prompts on the way,
# control by control in the order it meets them, which is the tab order: the
# role, the text (accelerator marks left out), the label a box is named by
# (the text just before it), the tab stops and where the focus is. The
# configured texts are Cyrillic, outside code page 1252.
case_screen_reader() {
    mkdir in out
    printf 'new a\n' > in/a.txt
    printf 'new b\n' > in/b.txt
    echo old > out/a.txt
    make_sfx "$SFX" --title "Установка «Контур»" --text "Привет: файлы программы." --confirm-overwrite \
        --dir "$(winpath out)" in
    local o
    o=$(winpath out)
    cat > welcome.txt <<END
text "Установка «Контур»"
read-only edit "Привет: файлы программы." label "Установка «Контур»" tab
text "Click 'Next' below to select the destination folder"
text "This archive contains 2 file(s) totaling 12 bytes"
default button "Next >" tab focus
button "Cancel" tab
END
    cat > destination.txt <<END
text "Destination Folder"
text "The archive will be extracted to the following folder:"
edit "$o" label "The archive will be extracted to the following folder:" tab focus
button "Browse" tab
text "Click 'Next' below to extract the files from the archive"
text "If you wish to extract the archive to a folder other than the one"
text "displayed above, enter the new folder name and its full path."
button "< Back" tab
default button "Next >" tab
button "Cancel" tab
END
    cat > progress.txt <<END
text "Extracting Files"
text "Please wait while the files are extracted to the destination folder."
text " Extracting: $o\\a.txt"
progress bar "0%" label " Extracting: $o\\a.txt"
button "Cancel" tab
END
    cat > overwrite.txt <<END
text "The file "$o\\a.txt" already exists.  Overwrite it?"
default button "Yes" tab focus
button "Yes to All" tab
button "No" tab
button "No to All" tab
button "Cancel" tab
END
    cat > error.txt <<END
text "The file $o\\b.txt could not be written: a folder stands in its place."
default button "Try Again" tab focus
button "Skip" tab
button "Skip All" tab
button "Cancel" tab
END
    cat > complete.txt <<END
text "Extraction Incomplete"
text "1 file could not be extracted."
read-only edit "1 file was extracted to $o" label "1 file could not be extracted."
text "Select the 'Finish' button to close the archive and continue."
default button "Finish" tab focus
END
    mkdir -p out/b.txt
    cat > "$S" <<END
start $WSFX
readback wizard $(winpath welcome.txt)
click wizard 101
readback wizard $(winpath destination.txt)
click wizard 101
wait "Confirm Overwrite"
readback wizard $(winpath progress.txt)
readback "Confirm Overwrite" $(winpath overwrite.txt)
click "Confirm Overwrite" 113
wait "Extraction Error"
readback "Extraction Error" $(winpath error.txt)
click "Extraction Error" 7
readback wizard $(winpath complete.txt)
END
    press_finish 1 >> "$S"
    run_driver "$S"
    [ "$(cat out/a.txt)" = "new a" ] || fail "a.txt not replaced"

    # The password prompt, and again after a wrong password; its caption is
    # the wizard's, the configured title.
    mkdir in2 out2
    printf 'secret\n' > in2/c.txt
    make_sfx "$SFX" --title "Установка «Контур»" --entry-password "пароль" in2
    cat > password.txt <<END
text "The file c.txt is encrypted.  Please enter the decryption password."
password edit "" label "The file c.txt is encrypted.  Please enter the decryption password." tab focus
default button "OK" tab
button "Cancel" tab
END
    cat > wrong.txt <<END
text "Wrong password.  The file c.txt is encrypted.  Please enter the decryption password."
password edit "" label "Wrong password.  The file c.txt is encrypted.  Please enter the decryption password." tab focus
default button "OK" tab
button "Cancel" tab
END
    cat > "$S" <<END
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath out2)"
click wizard 101
wait "Установка «Контур»"
readback "Установка «Контур»" $(winpath password.txt)
settext "Установка «Контур»" 111 wrong
click "Установка «Контур»" 1
waitnew "Установка «Контур»"
readback "Установка «Контур»" $(winpath wrong.txt)
settext "Установка «Контур»" 111 "пароль"
click "Установка «Контур»" 1
END
    press_finish >> "$S"
    run_driver "$S"
    cmp in2/c.txt out2/c.txt || fail "c.txt differs"
}

# The wizard through the real program at 96, 120, 144 and 192 dpi: the
# longest title mksfx takes, a welcome text of 999 characters, a path of the
# full length on the last page and in the overwrite prompt. A Wine prefix (32-bit,
# made once and kept in the fixture's folder) and an X server of this case's
# own, so that the suite's shared prefix keeps its dpi and no other window
# covers a screenshot. On every page and prompt the driver checks that each
# control lies inside its parent, overlaps no other and shows its whole text
# (layout ... texts: the stub's test build measures the texts in its own
# fonts); the screenshots stay in the case's folder as dpi-DPI-PAGE.png.
case_dpi_layout() {
    mkdir in
    printf 'new a\n' > in/a.txt
    local title text o dpi page shot xid x y w h
    title="Konstantinopoulou Grafik- und Beispieldateien für die Ausbildung, Version 2027"
    text=$(python3 -c 'import sys; s = "Jede Zeile dieses Textes steht in ihrem Feld, auch bei großer Schrift. "; print((s * 20)[:999])')
    # The destination's path as long as paths go (259 characters with a.txt).
    o=$PWD/out
    while [ ${#o} -lt 245 ]; do o=$o/Unterordner; done
    o=${o:0:245}
    mkdir -p "$o"
    echo old > "$o/a.txt"
    # The stub's test build with the text probe: the driver has each control's
    # text measured in the stub's own process, in the control's font.
    local probe
    probe=$(dirname "$SFX_STUB")/sfxstub-probe.exe
    [ -f "$probe" ] || fail "no $probe"
    "$MKSFX" --stub "$probe" -o "$SFX" --title "$title" --text "$text" --confirm-overwrite --dir "$(winpath "$o")" \
        in > /dev/null
    (
        wine_env "$WINE_STATE/prefix-dpi"
        export WINEARCH=win32
        wine_start_display "$PWD/x"
        trap 'wine_stop "$PWD/x"' EXIT
        wine_prepare_prefix "$PWD/wineboot.log" || fail "the case's prefix cannot be made (wineboot.log)"
        for dpi in 96 120 144 192; do
            # The dpi is read when the session starts: a new wineserver.
            wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f > /dev/null 2>&1 ||
                fail "LogPixels not set"
            wineserver -k 2> /dev/null || true
            wineserver -w
            rm -f shot-* taken-*
            cat > "$S" <<END
start $WSFX
wait wizard
layout wizard texts
signal $(winpath shot-$dpi-1-welcome)
waitfile $(winpath taken-$dpi-1-welcome)
click wizard 101
expect wizard 109 Browse
layout wizard texts
signal $(winpath shot-$dpi-2-destination)
waitfile $(winpath taken-$dpi-2-destination)
click wizard 101
wait "Confirm Overwrite"
layout "Confirm Overwrite" texts
move "Confirm Overwrite" 0 2000
layout wizard texts
signal $(winpath shot-$dpi-3-progress)
waitfile $(winpath taken-$dpi-3-progress)
click "Confirm Overwrite" 113
expect wizard 102 Finish
layout wizard texts
signal $(winpath shot-$dpi-4-complete)
waitfile $(winpath taken-$dpi-4-complete)
END
            press_finish 0 >> "$S"
            run_driver "$S" &
            local driver=$!
            for page in 1-welcome 2-destination 3-progress 4-complete; do
                shot=shot-$dpi-$page
                wait_for_file "$shot"
                read -r x y w h xid < "$shot"
                import -window "$xid" "dpi-$dpi-$page.png" || fail "no screenshot of $page at $dpi dpi"
                touch "taken-$dpi-$page"
            done
            wait $driver || fail "wizdriver script $S at $dpi dpi"
            echo "$dpi dpi: window $w x $h"
            [ "$w" -ge $((430 * dpi / 96)) ] || fail "the window is $w pixels wide at $dpi dpi: the dpi was not taken"
            cmp in/a.txt "$o/a.txt" || fail "a.txt not extracted at $dpi dpi"
            echo old > "$o/a.txt"
        done
    ) || exit 1
}

# An encrypted entry asks for its password; a wrong one asks again; the right
# one is kept for the other entries. (The traditional cipher, which unzip
# reads for the comparison; AES entries: aes_entries.)
case_entry_password() {
    make_tree in
    make_sfx "$SFX" --encryption zipcrypto --entry-password "open sesame" in
    mkdir out
    {
        walk_into_out
        cat <<END
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "is encrypted.  Please enter the decryption password."
settext "$WIZARD_CAPTION" 111 wrong
click "$WIZARD_CAPTION" 1
waitnew "$WIZARD_CAPTION"
settext "$WIZARD_CAPTION" 111 "open sesame"
click "$WIZARD_CAPTION" 1
END
        press_finish
    } > "$S"
    run_driver "$S"
    unzip_reference "$SFX" ref "open sesame"
    same_tree ref out
}

# A wrong password that passes the one-byte check of the 12-byte encryption
# header (found by brute force over the header mksfx wrote) fails the
# entry's CRC-32: the prompt asks again and the right password extracts the
# entry afresh.
case_colliding_password() {
    mkdir in
    seq 1 4000 > in/plain.txt
    make_sfx "$SFX" --store --encryption zipcrypto --entry-password secret in
    local lucky
    lucky=$(python3 - "$SFX" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
# The central directory (offsets absolute in a self-extractor) leads to the local header.
cd = struct.unpack_from("<I", data, data.rindex(b"PK\x05\x06") + 16)[0]
at = struct.unpack_from("<I", data, cd + 42)[0]
crc = struct.unpack_from("<I", data, at + 14)[0]
name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
header = data[at + 30 + name_len + extra_len:][:12]
step = lambda c, b: zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
for i in range(100000):
    k = [0x12345678, 0x23456789, 0x34567890]
    def update(p):
        k[0] = step(k[0], p)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = step(k[2], k[1] >> 24)
    pw = "wrong%d" % i
    for ch in pw.encode():
        update(ch)
    for c in header:
        t = (k[2] | 2) & 0xFFFF
        p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(p)
    if p == crc >> 24:
        print(pw)
        break
PY
)
    [ -n "$lucky" ] || fail "no colliding password found"
    mkdir out
    {
        walk_into_out
        cat <<END
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "is encrypted.  Please enter the decryption password."
settext "$WIZARD_CAPTION" 111 "$lucky"
click "$WIZARD_CAPTION" 1
waitnew "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "is encrypted.  Please enter the decryption password."
settext "$WIZARD_CAPTION" 111 secret
click "$WIZARD_CAPTION" 1
END
        press_finish
    } > "$S"
    run_driver "$S"
    unzip_reference "$SFX" ref secret
    same_tree ref out
}

# Entries that cannot be extracted correctly fail with a box that says why
# and leave no file: a stored entry with one byte changed in transit (its
# CRC-32 fails) and a bzip2 entry (Info-ZIP zip -Z bzip2), a method the
# program lacks. The archive is Info-ZIP's, wrapped by hand (mksfx refuses
# bzip2). The other files are written as unzip writes them, and the
# run-after file is not opened after failed entries.
case_failed_entries() {
    mkdir in
    seq 1 3000 > in/a.txt
    seq 5000 9000 > in/damaged.txt
    head -c 100000 /dev/zero > in/zeros.bin
    printf '@echo ran> launched.txt\r\n' > in/run.bat
    echo unread > in/unread.txt
    (cd in && zip -q -0 ../all.zip a.txt damaged.txt run.bat unread.txt && zip -q -Z bzip2 ../all.zip zeros.bin)
    python3 - "$HERE/../compare" "$SFX_STUB" all.zip "$SFX" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sfxcompare
class Args:
    stub = sys.argv[2]
sfxcompare.wrap_zip(Args, sys.argv[3], sys.argv[4], strings=("", "run.bat", "", ""))
data = bytearray(open(sys.argv[4], "rb").read())
at = data.index(b"7777\n")
data[at] ^= 1
# unread.txt's local header is said to lie past the end of the file.
central = data.index(b"PK\x01\x02")
while data[central + 46:central + 56] != b"unread.txt":
    central = data.index(b"PK\x01\x02", central + 4)
data[central + 42:central + 46] = (len(data) + 100).to_bytes(4, "little")
open(sys.argv[4], "wb").write(bytes(data))
PY
    mkdir out
    {
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The data of $(winpath out)\\damaged.txt is damaged: the file cannot be extracted"
click "Extraction Error" 7
waitnew "Extraction Error"
expectsub "Extraction Error" "The file $(winpath out)\\unread.txt could not be read from the archive."
click "Extraction Error" 7
waitnew "Extraction Error"
expectsub "Extraction Error" "$(winpath out)\\zeros.bin cannot be extracted: compression method 12"
click "Extraction Error" 6
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    sleep 1
    [ ! -e out/launched.txt ] || fail "the run-after file was opened after failed entries"
    [ ! -e out/damaged.txt ] && [ ! -e out/zeros.bin ] && [ ! -e out/unread.txt ] ||
        fail "a failed entry left a file: $(ls out)"
    cmp in/a.txt out/a.txt && cmp in/run.bat out/run.bat || fail "the sound entries differ"
    # unzip writes the damaged file and reports it; 7-Zip deletes it, as here.
    unzip -t all.zip > /dev/null || fail "the archive before the change is sound"
}

# A split set (one volume, read in streaming mode) of LZMA entries whose
# sizes follow in descriptors, as a writer into a pipe lays them out (the
# fixtures of tests/compare/test_methods.py): the first entry's properties
# declare a 192 MiB dictionary, beyond what the stub allocates for data of no
# declared size, and its error box says so by name; the second, whose stream
# ends in its end marker, comes out whole.
case_lzma_dictionary_bound() {
    python3 - "$HERE/../compare" "$SFX_STUB" "$SFX" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sfxcompare
import test_methods as tm
class Args:
    stub = sys.argv[2]
body = b"".join(b"line %05d of a small file\n" % i for i in range(4000))
data = tm.method_zip({"big.txt": body, "b.txt": b"after\n"}, tm.LZMA, streamed=True,
                     compress=lambda d: tm.lzma_asking(d, 192 << 20) if d == body else tm.lzma_asking(d))
sfxcompare.write_split_set(Args, data, [], sys.argv[3])
PY
    mkdir out
    {
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "$(winpath out)\\big.txt cannot be extracted: its LZMA dictionary is over 128 MiB"
click "Extraction Error" 7
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    [ ! -e out/big.txt ] || fail "the refused entry left a file"
    [ "$(cat out/b.txt)" = after ] || fail "the entry behind it is missing or differs: $(ls out)"
}

# AES-256 entries in a split set (mksfx --split --encryption aes256): entries
# that run over record no size, and their authentication codes lie on later
# volumes than their data begin on; one question for the password, every
# file as in the input.
case_aes_split_set() {
    mkdir in
    head -c 90000 /dev/urandom > in/one.bin
    head -c 70000 /dev/urandom > in/two.bin
    seq 1 20000 > "in/日本.txt"
    printf 'small\n' > in/three.txt
    make_sfx "$SFX" --split 100K --encryption aes256 --entry-password "pässwörd" in 2> /dev/null
    VOLUMES=$(( $(ls "$W"/setup-*.exe | wc -l) + 1 ))
    [ "$VOLUMES" -ge 3 ] || fail "expected at least 3 volumes, got $VOLUMES"
    mkdir out
    entry_password_walk one.bin
    same_tree in out
}

# An entry whose output passes its declared size: Info-ZIP's zip -6 of 10 MB
# of zeros between two small files, the zeros' uncompressed size then set to
# 1024 in both headers, made into a self-extractor by mksfx, which keeps the
# headers as they are (unzip would write all 10 MB). The entry fails as
# damaged with nothing of it left; the files around it are written.
case_declared_size() {
    mkdir in
    seq 1 3000 > in/a.txt
    head -c 10000000 /dev/zero > in/bomb.bin
    seq 1 10 > in/c.txt
    (cd in && zip -q -6 ../all.zip a.txt bomb.bin c.txt)
    python3 - all.zip <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
for sig, name_len, name, size in ((b"PK\1\2", 28, 46, 24), (b"PK\3\4", 26, 30, 22)):
    at = data.index(sig)
    while data[at + name:at + name + struct.unpack_from("<H", data, at + name_len)[0]] != b"bomb.bin":
        at = data.index(sig, at + 1)
    struct.pack_into("<I", data, at + size, 1024)
open(sys.argv[1], "wb").write(bytes(data))
PY
    make_sfx "$SFX" all.zip
    mkdir out
    {
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The data of $(winpath out)\\bomb.bin is damaged"
click "Extraction Error" 7
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    [ ! -e out/bomb.bin ] || fail "the entry that passed its size left $(stat -c %s out/bomb.bin) bytes"
    cmp in/a.txt out/a.txt && cmp in/c.txt out/c.txt || fail "the sound entries differ"
}

# Unattended with a run-after file: Cancel at the entry password prompt stops
# the run, and a run.bat already in the destination is not opened.
case_unattended_stop_no_run() {
    make_tree in
    make_sfx "$SFX" --unattended --dir "$(winpath out)" --run run.bat --entry-password pw in
    mkdir out
    printf '@echo ran> launched.txt\r\n' > out/run.bat
    cat > "$S" <<END
start $WSFX
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "is encrypted.  Please enter the decryption password."
click "$WIZARD_CAPTION" 2
gone "$WIZARD_CAPTION"
exit 4
END
    run_driver "$S"
    sleep 1
    [ ! -e out/launched.txt ] || fail "the run-after file was opened after a stop"
}

# Unattended: no window, the configured folder is created, the run-after file
# is opened from it.
case_unattended_folder() {
    make_tree in
    printf '@echo ran> launched.txt\r\n' > in/after.bat
    make_sfx "$SFX" --unattended --dir "$(winpath out/made)" --run after.bat in
    run_unattended
    wait_for_file out/made/launched.txt
    rm out/made/launched.txt
    unzip_reference "$SFX" ref
    same_tree ref out/made
}

# The stub's closers (the test build with them and a 2 ms close, beside
# the stub): a tree of many small files in a few folders comes out whole,
# with its times, as unzip gives it, and the run ends with exit code 0.
case_closers() {
    local stub
    stub=$(dirname "$SFX_STUB")/sfxstub-close2ms-threads.exe
    [ -f "$stub" ] || fail "no $stub"
    make_tree in
    for i in $(seq 1 300); do printf 'file %d\r\n' "$i" > "in/docs/f$((i % 7))-$i.txt"; done
    "$MKSFX" --stub "$stub" --unattended --dir "$(winpath out)" -o "$SFX" in > /dev/null
    run_unattended
    unzip_reference "$SFX" ref
    same_tree ref out
    same_times ref out
}

# The installed package: its mksfx over its stub (MKSFX and SFX_STUB point
# into the package as tests/install/package_test.sh unpacked it).
case_installed_package() {
    make_tree in
    make_sfx "$SFX" --unattended --dir "$(winpath out)" in
    run_unattended
    unzip_reference "$SFX" ref
    same_tree ref out
    same_times ref out
}

# Names outside ASCII. A UTF-8 name (flag bit 11, as Python's zipfile writes
# it) is made as the name it stands for, not as its bytes read as OEM text;
# a destination folder with a non-ASCII character (here configured, in the
# ANSI code page 1252) is used as spelled, not converted as if it came from
# the archive.
case_non_ascii_names() {
    python3 - <<'END'
import zipfile
with zipfile.ZipFile("names.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("caf\u00e9.txt", "caf\u00e9\n" * 100)
    z.writestr("na\u00efve/\u00fcber.txt", "\u00fcber\n")
    z.writestr("plain.txt", "plain\n")
END
    make_sfx "$SFX" --unattended --dir "$(winpath out)\\M$(printf '\374')ller" names.zip
    run_unattended
    unzip_reference "$SFX" ref
    local made=$'out/M\xc3\xbcller'    # as Wine names it on Linux: UTF-8
    [ -d "$made" ] || { ls -R out >&2; fail "no folder $made"; }
    same_tree ref "$made"

    # mksfx marks the UTF-8 names of a folder it packs.
    mkdir -p $'in/na\xc3\xafve'
    printf 'caf\xc3\xa9\n' > $'in/caf\xc3\xa9.txt'
    printf 'x\n' > $'in/na\xc3\xafve/\xc3\xbcber.txt'
    make_sfx "$SFX" --unattended --dir "$(winpath folder)" in
    run_unattended
    same_tree in folder
}

# Names Windows takes for devices, in any folder and with any extension, and
# names it would strip of trailing dots and spaces: each comes out under a
# changed name ('_' in front, '_' for each trailing dot or space) and nothing
# goes to a device.
case_reserved_names() {
    python3 - <<'END'
import zipfile
with zipfile.ZipFile("names.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name in ["COM1.txt", "sub/nul.txt", "aux", "Con.tar.gz", "lpt9", "dots...", "space ", "console.txt",
                 "COM0.txt", "lpt0", "COM\u00b9.txt", "LPT\u00b3"]:
        z.writestr(name, name + "\n")
END
    make_sfx "$SFX" --unattended --dir "$(winpath out)" names.zip
    run_unattended
    mkdir -p want/sub
    printf 'COM1.txt\n' > want/_COM1.txt
    printf 'sub/nul.txt\n' > want/sub/_nul.txt
    printf 'aux\n' > want/_aux
    printf 'Con.tar.gz\n' > want/_Con.tar.gz
    printf 'lpt9\n' > want/_lpt9
    printf 'dots...\n' > want/dots___
    printf 'space \n' > want/space_
    printf 'console.txt\n' > want/console.txt
    printf 'COM0.txt\n' > want/_COM0.txt
    printf 'lpt0\n' > want/_lpt0
    printf 'COM\302\271.txt\n' > want/_COM$'\302\271'.txt
    printf 'LPT\302\263\n' > want/_LPT$'\302\263'
    same_tree want out
}

# A Linux symbolic link to a folder outside the destination shows as a
# reparse point under Wine: a folder entry and a file entry of its name both
# fail, and so do entries inside it (a file over the one that is there, a
# new file, a folder): nothing is written, made or removed through it, and
# the link stays.
case_linked_folder() {
    mkdir -p outside out
    printf 'keep\n' > outside/keep.txt
    ln -s ../outside out/dlink
    python3 - <<'END'
import zipfile
with zipfile.ZipFile("link.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("dlink/", "")
    z.writestr("dlink", "data\n")
    z.writestr("dlink/keep.txt", "replaced\n")
    z.writestr("dlink/new.txt", "new\n")
    z.writestr("dlink/made/", "")
    z.writestr("ok.txt", "ok\n")
END
    make_sfx "$SFX" --confirm-overwrite link.zip
    {
        walk_into_out
        echo 'wait "Extraction Error"'
        local name first=1
        for name in dlink dlink 'dlink\keep.txt' 'dlink\new.txt' 'dlink\made'; do
            ((first)) || echo 'waitnew "Extraction Error"'
            first=0
            echo "expectsub \"Extraction Error\" \"$name\""
            echo 'click "Extraction Error" 7'
        done
        press_finish 1
    } > "$S"
    run_driver "$S"
    [ -L out/dlink ] || fail "the link was removed"
    [ "$(ls outside)" = keep.txt ] && [ "$(cat outside/keep.txt)" = keep ] || fail "outside changed: $(ls outside)"
    [ "$(cat out/ok.txt)" = ok ] || fail "ok.txt not extracted"
}

# A Linux symbolic link to a file outside the destination looks like a plain
# file under Wine (attributes 0x20), and deleting it there deletes its
# target: the program tells it by the final path of the file, which ends in
# the target's name. The entry of its name fails as on any link, nothing is
# asked about it, and the target keeps its bytes, read-only or not.
case_linked_file() {
    mkdir -p outside out
    printf 'victim\n' > outside/victim.txt
    printf 'locked\n' > outside/locked.txt
    chmod 444 outside/locked.txt
    ln -s ../outside/victim.txt out/flink
    ln -s ../outside/locked.txt out/rlink
    python3 - <<'END'
import zipfile
with zipfile.ZipFile("link.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("flink", "data\n")
    z.writestr("rlink", "data\n")
    z.writestr("ok.txt", "ok\n")
END
    local confirm
    for confirm in --confirm-overwrite ""; do
        make_sfx "$SFX" $confirm link.zip
        {
            walk_into_out
            cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "flink"
click "Extraction Error" 7
waitnew "Extraction Error"
expectsub "Extraction Error" "rlink"
click "Extraction Error" 7
END
            press_finish 1
        } > "$S"
        run_driver "$S"
        [ -L out/flink ] && [ -L out/rlink ] || fail "a link was removed ($confirm)"
        [ "$(cat outside/victim.txt)" = victim ] && [ "$(cat outside/locked.txt)" = locked ] ||
            fail "a target changed ($confirm): $(cat outside/*)"
        [ "$(stat -c %a outside/locked.txt)" = 444 ] || fail "the read-only target's mode changed"
        [ "$(cat out/ok.txt)" = ok ] || fail "ok.txt not extracted"
        rm out/ok.txt
    done
}

# Unattended without a configured folder: into the current folder.
case_unattended_current_folder() {
    make_tree in
    make_sfx "$SFX" --unattended in
    mkdir here
    cat > "$S" <<END
nowindows
cwd $(winpath here)
start $WSFX
exit 0
END
    run_driver "$S"
    unzip_reference "$SFX" ref
    same_tree ref here
}

# Unattended with a folder that cannot be made: the error box, then the
# destination page alone (no Back); Next with a good folder extracts there.
case_unattended_fallback() {
    make_tree in
    make_sfx "$SFX" --unattended --dir 'Q:\nowhere' in
    mkdir good
    cat > "$S" <<END
start $WSFX
wait "Folder Creation Error"
expectsub "Folder Creation Error" "unable to create the folder Q:\\nowhere."
click "Folder Creation Error" 1
wait wizard
hidden wizard 100
expect wizard 103 "Q:\\nowhere"
settext wizard 103 "$(winpath good)"
click wizard 101
gone wizard
exit 0
END
    run_driver "$S"
    unzip_reference "$SFX" ref
    same_tree ref good
}

# The fall-back window while it extracts: Escape (a real key press) goes
# through the abort prompt as in the wizard instead of ending the window,
# Continue goes on, Enter does not start the page's Next again, and the
# program ends after the last entry. The overwrite prompts of f03.bin and
# f05.txt hold the extraction at known places.
case_fallback_keys_during_extraction() {
    make_numbered in 5
    head -c 3000000 /dev/zero > in/f03.bin
    make_sfx "$SFX" --unattended --confirm-overwrite --dir 'Q:\nowhere' in
    mkdir good
    echo old > good/f03.bin
    echo old > good/f05.txt
    cat > "$S" <<END
start $WSFX
wait "Folder Creation Error"
click "Folder Creation Error" 1
wait wizard
settext wizard 103 "$(winpath good)"
click wizard 101
wait "Confirm Overwrite"
click "Confirm Overwrite" 113
key wizard escape
wait "Abort Extraction"
key "Abort Extraction" return
gone "Abort Extraction"
key wizard return
waitnew "Confirm Overwrite"
expectsub "Confirm Overwrite" "f05.txt"
click "Confirm Overwrite" 113
gone wizard
exit 0
END
    run_driver "$S"
    same_tree in good
}

# File times in a zone with summer time (Europe/Berlin, which Wine follows
# through TZ), for files of a summer and of a winter date, as unzip sets
# them: from the MS-DOS local time (mksfx writes nothing else), and from the
# extended-timestamp field's UTC time of an Info-ZIP archive made in UTC, so
# that its MS-DOS field is hours off in Berlin (as Go writes archives).
case_times_across_summer_time() {
    export TZ=Europe/Berlin
    mkdir in
    echo summer > in/summer.txt
    echo winter > in/winter.txt
    touch -d '2024-07-01 12:34:56' in/summer.txt
    touch -d '2024-12-01 12:34:56' in/winter.txt
    make_sfx "$SFX" --unattended --dir "$(winpath out)" in
    run_unattended
    unzip_reference "$SFX" ref
    same_times ref out
    (cd in && TZ=UTC zip -q ../utc.zip summer.txt winter.txt)
    python3 - "$HERE/../compare" "$SFX_STUB" utc.zip "$SFX" "$(winpath out2)" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sfxcompare
class Args:
    stub = sys.argv[2]
sfxcompare.wrap_zip(Args, sys.argv[3], sys.argv[4], flags=(0, 1, 0, 0), strings=(sys.argv[5], "", "", ""))
PY
    run_unattended
    rm -rf ref
    unzip_reference "$SFX" ref
    same_times ref out2
    same_times in out2
}

# Archives of other writers, appended to the stub as they are: 7-Zip's
# July file (its MS-DOS time an hour off in January, its NTFS field exact),
# Info-ZIP zip's UTF-8 names from Linux, which carry no flag bit 11, and
# 7-Zip's LZMA entries with and without the end marker.
case_other_writers_times_and_names() {
    export TZ=Europe/Berlin
    mkdir in7 inz
    echo summer > in7/summer.txt
    echo winter > in7/winter.txt
    touch -d '2024-07-01 12:34:56' in7/summer.txt
    touch -d '2024-12-01 12:34:56' in7/winter.txt
    (cd in7 && 7z a -tzip -bd -bso0 -bsp0 ../seven.zip summer.txt winter.txt)
    echo 'Grüße' > "inz/Ünïcødé 日本.txt"
    mkdir "inz/Папка"
    echo x > "inz/Папка/ß.txt"
    (cd inz && zip -qr ../info.zip .)
    mkdir inl
    head -c 3000000 /usr/share/dict/words 2>/dev/null > inl/words.txt || seq 1 400000 > inl/words.txt
    head -c 200000 /dev/urandom > inl/noise.bin
    : > inl/empty.txt
    # For Deflate64: matches 60 KiB back and runs longer than its window.
    head -c 61440 /dev/urandom > far.part
    cat far.part far.part far.part > inl/far.bin
    head -c 300000 /dev/zero > inl/zeros.bin
    (cd inl && 7z a -tzip -bd -bso0 -bsp0 -mm=LZMA ../lzma.zip . && 7z a -tzip -bd -bso0 -bsp0 -mm=LZMA:eos ../lzma-eos.zip .)
    (cd inl && 7z a -tzip -bd -bso0 -bsp0 -mm=Deflate64 ../deflate64.zip .)
    local n=0 zip
    for zip in seven.zip info.zip lzma.zip lzma-eos.zip deflate64.zip; do
        n=$((n + 1))
        python3 - "$HERE/../compare" "$SFX_STUB" "$zip" "$SFX" "$(winpath out$n)" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sfxcompare
class Args:
    stub = sys.argv[2]
sfxcompare.wrap_zip(Args, sys.argv[3], sys.argv[4], flags=(0, 1, 0, 0), strings=(sys.argv[5], "", "", ""))
PY
        run_unattended
    done
    same_tree in7 out1
    same_times in7 out1
    same_tree inz out2
    same_tree inl out3
    same_tree inl out4
    same_tree inl out5
    # And what mksfx writes with --method lzma, and the Deflate64 entries it
    # copies from a ZIP.
    make_sfx "$SFX" --unattended --method lzma --level 9 --dir "$(winpath out6)" inl
    run_unattended
    same_tree inl out6
    make_sfx "$SFX" --unattended --dir "$(winpath out7)" deflate64.zip
    run_unattended
    same_tree inl out7
}

# N empty files in many/, a thousand to a folder.
many_empty_files() {
    python3 -c '
import os, sys
for i in range(int(sys.argv[1])):
    d = "many/d%02d" % (i // 1000)
    os.makedirs(d, exist_ok=True)
    open("%s/%05d" % (d, i), "w").close()' "$1"
}

# ZIP64 records on small data, as real writers put them: Info-ZIP's -fz
# (the central sizes and the directory offset marked, a ZIP64 end record;
# names beyond code page 1252), Python's force_zip64 streamed (local ZIP64
# fields, 8-byte sizes in the data descriptors), both wrapped by hand, and
# the -fz archive copied by mksfx (its ZIP64 offsets moved); and mksfx's own
# archive of 65,536 entries (a ZIP64 end record). Extracted unattended and
# compared with the input.
case_zip64_writers() {
    mkdir in
    echo 'Grüße' > "in/Ünïcødé 日本.txt"
    mkdir "in/Папка"
    head -c 300000 /dev/urandom > "in/Папка/noise.bin"
    seq 1 50000 > in/numbers.txt
    (cd in && zip -qr -fz ../fz.zip .)
    python3 - "$HERE/../compare" "$SFX_STUB" "$SFX" "$(winpath out1)" "$W/py.exe" "$(winpath out2)" <<'PY'
import io, os, sys, zipfile
sys.path.insert(0, sys.argv[1])
import sfxcompare
import test_writers
class Args:
    stub = sys.argv[2]
test_writers.python_zip("in", "py.zip", zipfile.ZIP_DEFLATED, True, True)
sfxcompare.wrap_zip(Args, "fz.zip", sys.argv[3], flags=(0, 1, 0, 0), strings=(sys.argv[4], "", "", ""))
sfxcompare.wrap_zip(Args, "py.zip", sys.argv[5], flags=(0, 1, 0, 0), strings=(sys.argv[6], "", "", ""))
PY
    run_unattended
    same_tree in out1
    printf 'nowindows\nstart %s\nexit 0\n' "$(winpath py.exe)" > "$S"
    run_driver "$S"
    same_tree in out2
    make_sfx "$SFX" --unattended --dir "$(winpath out3)" fz.zip
    run_unattended
    same_tree in out3
    many_empty_files 65536
    make_sfx "$SFX" --unattended --store --dir "$(winpath out4)" many
    run_unattended
    same_tree many out4
}

# mksfx's archive of 65,535 entries (65,469 files in 66 folders), whose end
# record marks the count (0xFFFF) for its ZIP64 end record: the stub reads
# the count there and extracts every one. (An end record of 0xFFFF without
# ZIP64 records is counted in the directory: ExtractTest.)
case_count_65535() {
    many_empty_files 65469
    make_sfx "$SFX" --unattended --store --dir "$(winpath out)" many
    run_unattended
    same_tree many out
}

# A multi-volume set whose later parts lie in another folder: each part
# location prompt is answered with that folder.
case_multi_volume() {
    make_split_set
    mkdir parts out
    mv "$W"/setup-*.exe parts/
    { walk_into_out; answer_part_prompts "$(winpath parts/setup.exe)"; press_finish; } > "$S"
    run_driver "$S"
    same_tree in out
}

# A set of at least three volumes in $W (setup.exe, setup-2.exe, ...) from
# the folder in/; VOLUMES is their count.
make_split_set() {
    mkdir in
    head -c 90000 /dev/urandom > in/one.bin
    head -c 70000 /dev/urandom > in/two.bin
    printf 'small\n' > in/three.txt
    make_sfx "$SFX" --split 100K in
    VOLUMES=$(( $(ls "$W"/setup-*.exe | wc -l) + 1 ))
    [ "$VOLUMES" -ge 3 ] || fail "expected at least 3 volumes, got $VOLUMES"
}

# Driver lines that answer the part prompt for parts 2..VOLUMES with TEXT,
# in which @ stands for the part's number.
answer_part_prompts() {
    local part
    for part in $(seq 2 "$VOLUMES"); do
        cat <<END
waitnew "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "Part $part of the archive setup.exe was not found."
settext "$WIZARD_CAPTION" 111 "${1//@/$part}"
click "$WIZARD_CAPTION" 1
END
    done
}

# Split sets cut by hand where the streaming mode meets a volume's end (the
# fixtures of tests/compare/test_checks.py, volume_edge_cases): a data
# descriptor cut behind its CRC-32, the rest on the next volume, compared
# with what unzip makes of the joined bytes; an entry without a recorded size
# whose short Deflate data ends the set (the decoder's look-ahead at its last
# code reaches past it), compared with its input; the descriptor across the
# volumes with its CRC-32 changed: the error box, and the other entry comes out;
# a local header whose name runs past its volume: a box says the archive is
# damaged before the window closes (it closed without a word, as after a
# finished unattended run), and nothing of that entry or behind it is written.
case_split_set_edges() {
    python3 - "$HERE/../compare" "$SFX_STUB" "$W" <<'PY'
import os, random, sys
sys.path.insert(0, sys.argv[1])
import sfxcompare, test_checks, test_cli
class Args:
    stub = sys.argv[2]
w = sys.argv[3]
sound = test_checks.streamed_zip(test_checks.DESCRIBED_ENTRIES)
d = sound.find(b"PK\x07\x08")
first = b"".join(b"line %d\n" % i for i in range(2000))
last = bytes(random.Random(16).choice(b"abc") for _ in range(17))
os.makedirs(w + "/ending-in")
for name, data in (("first.txt", first), ("last.txt", last)):
    open(w + "/ending-in/" + name, "wb").write(data)
test_cli.plain_zip(w + "/ending.zip", {"first.txt": first, "last.txt": last})
ending = open(w + "/ending.zip", "rb").read()
ending = test_checks.unrecorded_size(ending[:test_checks.end_of_entry(ending, "last.txt")], "last.txt")
open(w + "/joined.zip", "wb").write(sound)
for name, data, cut in (("across", sound, d + 8), ("ending", ending, ending.find(b"PK\x03\x04", 1)),
                        ("damaged", test_checks.bad_crc(sound), d + 8),
                        ("name-cut", sound, sound.find(b"PK\x03\x04", 1) + 32)):
    os.makedirs(w + "/" + name)
    sfxcompare.write_split_set(Args, data, [cut], w + "/" + name + "/set.exe")
# The last volume ends in the middle of b.bin's data, whose size its local
# header records: the read fails there.
test_cli.plain_zip(w + "/recorded.zip", test_checks.DESCRIBED_ENTRIES)
recorded = open(w + "/recorded.zip", "rb").read()
os.makedirs(w + "/data-cut")
sfxcompare.write_split_set(Args, recorded[:recorded.find(b"PK\x03\x04", 1) + 10000], [], w + "/data-cut/set.exe")
PY
    unzip -qq joined.zip -d reference || fail "unzip of the joined bytes"
    local set want
    for set in across ending; do
        mkdir "out-$set"
        WSFX=$(winpath "$set/set.exe")
        {
            cat <<END
cwd $(winpath "$set")
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath "out-$set")"
click wizard 101
END
            press_finish
        } > "$S"
        run_driver "$S"
        want=reference
        [ $set = ending ] && want=ending-in
        same_tree "$want" "out-$set"
    done
    mkdir out
    WSFX=$(winpath damaged/set.exe)
    {
        echo "cwd $(winpath damaged)"
        walk_into_out
        cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The data of $(winpath out)\\a.txt is damaged: the file cannot be extracted"
click "Extraction Error" 7
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    [ ! -e out/a.txt ] || fail "the entry whose descriptor has another CRC-32 was left"
    cmp reference/b.bin out/b.bin || fail "b.bin behind the failed entry differs"

    stopped_as_damaged name-cut "the damaged header"
    stopped_as_damaged data-cut "the cut"
}

# Driver lines: the walk into out, which ends with the damaged-archive box
# and exit code 4.
walk_stopped_as_damaged() {
    walk_into_out
    cat <<END
wait "Extraction Error"
expectsub "Extraction Error" "The archive is damaged or unreadable."
click "Extraction Error" 1
wait "Extraction Canceled"
click "Extraction Canceled" 1
gone wizard
exit 4
END
}

# stopped_as_damaged FOLDER WHAT: the set FOLDER/set.exe stops after a.txt
# with the damaged-archive box, and nothing but a.txt is left in out.
stopped_as_damaged() {
    rm -rf out
    mkdir out
    WSFX=$(winpath "$1/set.exe")
    { echo "cwd $(winpath "$1")"; walk_stopped_as_damaged; } > "$S"
    run_driver "$S"
    cmp reference/a.txt out/a.txt || fail "a.txt before $2 differs"
    [ "$(ls out)" = a.txt ] || fail "left behind $2: $(ls out)"
}

# At the end of a split set the entries handled are compared with the set's
# central directory. Volume 3 of a 5-volume set replaced by a copy of volume
# 2 renumbered as 3 (the same set identity, so the search takes it): volume
# 2 holds only the end of f03.bin, so the walk passes over the copy and
# misses f04..f06 without a word, and used to end as a success with the
# run-after file started. It is the damaged-archive box and exit 4 now, in
# the wizard and in a silent run (the box's text in the log), and nothing is
# started. The sound set extracts whole.
case_set_check_at_end() {
    mkdir in out
    local i
    for i in 1 2 3 4 5 6 7 8 9; do head -c 1000 /dev/urandom > "in/f0$i.bin"; done
    # Stored entries of 37 + 1000 bytes, three to a continuation volume.
    make_sfx "$SFX" --store --run after.bat --split $(( $(stat -c %s "$SFX_STUB") + 12 + 3 * 1037 )) in
    python3 - "$HERE/../support" "$SFX_STUB" "$W" <<'PY'
import os, struct, sys
sys.path.insert(0, sys.argv[1])
from sfxfixture import STAMP_NUMBER
stub, w = os.path.getsize(sys.argv[2]), sys.argv[3]
names = ["setup.exe"] + ["setup-%d.exe" % n for n in range(2, 6)]
heads = [open(os.path.join(w, n), "rb").read()[stub:].count(b"PK\3\4") for n in names]
assert heads == [3, 0, 3, 3, 0] and not os.path.exists(os.path.join(w, "setup-6.exe")), heads
v2 = bytearray(open(os.path.join(w, "setup-2.exe"), "rb").read())
struct.pack_into("<H", v2, STAMP_NUMBER, 3)
os.rename(os.path.join(w, "setup-3.exe"), os.path.join(w, "setup-3.sound"))
open(os.path.join(w, "setup-3.exe"), "wb").write(bytes(v2))
PY
    printf '@echo ran> launched.txt\r\n' > out/after.bat
    walk_stopped_as_damaged > "$S"
    run_driver "$S"
    local log
    log=$(winpath log.txt)
    printf 'nowindows\nstartline %s /S /LOG=%s /D=%s\nexit 4\n' "$WSFX" "$log" "$(winpath out)" > "$S"
    run_driver "$S"
    grep -q "^message: The archive is damaged or unreadable." log.txt && grep -q "^exit code: 4" log.txt ||
        { cat log.txt >&2; fail "the silent run's log"; }
    sleep 1
    [ ! -e out/launched.txt ] || fail "the run-after file was started after a damaged set"
    [ ! -e out/f04.bin ] || fail "f04.bin came from somewhere"
    rm setup-3.exe out/f0*.bin
    mv setup-3.sound setup-3.exe
    printf 'nowindows\nstartline %s /S /D=%s\nexit 0\n' "$WSFX" "$(winpath out)" > "$S"
    run_driver "$S"
    wait_for_file out/launched.txt
    rm out/launched.txt out/after.bat
    same_tree in out
}

# The name typed at the part prompt may be a bare file name: it is looked
# for in the current folder. The further volumes lie there under names that
# the search by the first volume's name does not find (vol-N.exe beside
# setup.exe), so each is asked for, and found by what was typed.
case_part_prompt_bare_name() {
    make_split_set
    mkdir here out
    local f
    for f in "$W"/setup-*.exe; do
        mv "$f" "here/vol-${f##*-}"
    done
    { echo "cwd $(winpath here)"; walk_into_out; answer_part_prompts vol-@.exe; press_finish; } > "$S"
    run_driver "$S"
    same_tree in out
}

# Split sets that find their parts without a question: first volumes named
# Café.exe and 日本.exe (the name pattern is cut at a character boundary) and
# setup.exe, each started from another folder (the further volumes are looked
# for beside the first). The volumes are renamed (NAME-partN.exe), so that
# only the name pattern finds them. setup.exe shares its folder with
# setu2.exe, another set, whose volumes have the same numbers and come first
# in name order: the set identity in each volume picks the right one.
case_split_sets_found() {
    mkdir in other-in sets elsewhere
    head -c 90000 /dev/urandom > in/one.bin
    head -c 70000 /dev/urandom > in/two.bin
    head -c 150000 /dev/urandom > other-in/other.bin
    local name f
    for name in Café 日本 setup; do
        make_sfx "sets/$name.exe" --split 100K in
    done
    make_sfx sets/setu2.exe --split 100K other-in
    # Renamed, so that only the name pattern finds them.
    for name in Café 日本 setup; do
        for f in "sets/$name"-*.exe; do
            mv "$f" "sets/$name-part${f##*-}"
        done
    done
    for name in Café 日本 setup; do
        rm -rf out
        mkdir out
        WSFX=$(winpath "sets/$name.exe")
        { echo "cwd $(winpath elsewhere)"; walk_into_out; press_finish; } > "$S"
        run_driver "$S"
        same_tree in out
    done
}

# The part prompt takes a folder: the wanted volume is looked for in it. A
# volume of another set with the wanted number, where the search looks
# first, is refused with a message that names it.
case_part_prompt_folder() {
    make_split_set
    mkdir parts out other-in
    mv "$W"/setup-*.exe parts/
    head -c 150000 /dev/urandom > other-in/other.bin
    make_sfx other.exe --split 100K other-in
    mv other-2.exe setup-2.exe
    {
        walk_into_out
        cat <<END
waitnew "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "setup-2.exe belongs to another archive and is not used."
click "$WIZARD_CAPTION" 1
END
        answer_part_prompts "$(winpath parts)"
        press_finish
    } > "$S"
    run_driver "$S"
    same_tree in out
}

# Archives of 2 GiB or more, which the stub's 32-bit positions cannot reach
# (past 4 GiB, with ZIP64 records, and of 3 GiB without them; the ZIP64
# records of smaller archives are read: zip64_writers), are refused at start
# with a message, in the wizard's run and unattended (the archive's flag,
# and /S): the run ends with exit code 4 and writes nothing. The archives
# are written field by field (tests/compare/test_large.py).
case_zip64_refused() {
    mkdir out
    python3 - "$HERE/../compare" "$SFX_STUB" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sfxcompare
class Args:
    stub = sys.argv[2]
# Sparse: 4 GiB + 256 KiB of stored zeros with the directory behind them
# (ZIP64), and 3 GiB without any ZIP64 record. Their data is never read: a
# CRC-32 of 0 will do.
import test_large
plain = sfxcompare.stub_bytes(Args) + sfxcompare.config_block()
silent = sfxcompare.stub_bytes(Args) + sfxcompare.config_block((0, 1, 0, 0))
for name, prefix, zeros, zip64 in (("big.exe", plain, test_large.ZEROS, True),
                                   ("silent.exe", silent, test_large.ZEROS, True),
                                   ("three.exe", plain, 3 << 30, False)):
    test_large.write_archive(name, prefix, [("zeros.bin", 0, 0, 0, zeros + 1, b"x", zeros, False)], zip64)
PY
    local run
    # The stub's positions are 32-bit: an archive of 2 GiB or more is refused
    # as too large, not read at the low 32 bits of its positions.
    for run in "$(winpath big.exe)" "$(winpath silent.exe)" "$(winpath three.exe)"; do
        cat > "$S" <<END
cwd $(winpath out)
start $run
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "This archive is too large or ZIP64."
click "$WIZARD_CAPTION" 1
gone "$WIZARD_CAPTION"
exit 4
END
        run_driver "$S"
        [ -z "$(ls out)" ] || fail "$run: something was written: $(ls out)"
    done
    printf 'nowindows\ncwd %s\nstart %s /S\nexit 4\n' "$(winpath out)" "$(winpath big.exe)" > "$S"
    run_driver "$S"
    [ -z "$(ls out)" ] || fail "big.exe /S: something was written: $(ls out)"
    rm -f big.exe silent.exe three.exe
}

# A temporary folder that cannot take the decrypted archive body (TEMP and
# TMP naming a folder that does not exist, or a file) stops the run at start
# with a message that names it, before any password is asked for; nothing is
# extracted and nothing is left in the current folder.
case_temp_folder_unusable() {
    make_tree in
    make_sfx "$SFX" --password bodypw --unattended --dir "$(winpath out)" in
    mkdir here
    printf 'a file\n' > here/plain-file
    local t
    for t in "$(winpath missing)" "$(winpath here/plain-file)"; do
        cat > "$S" <<END
env TEMP $t
env TMP $t
cwd $(winpath here)
start $WSFX
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "Cannot write a temporary file in $t"
click "$WIZARD_CAPTION" 1
gone "$WIZARD_CAPTION"
exit 4
END
        run_driver "$S"
        [ ! -e out ] || fail "TEMP=$t: the destination was made: $(ls -R out)"
        [ "$(ls here)" = plain-file ] || fail "TEMP=$t: left in the current folder: $(ls here)"
        [ ! -e missing ] || fail "TEMP=$t: the missing folder was made"
    done
}

# A multi-volume set started from drive A: asks for each further disk; OK
# searches the drive again (here a folder that Wine maps to A:, holding all
# volumes, while the current folder holds none).
case_insert_disk() {
    mkdir in floppy elsewhere out
    head -c 90000 /dev/urandom > in/one.bin
    head -c 70000 /dev/urandom > in/two.bin
    make_sfx floppy/setup.exe --split 100K in
    local volumes disk
    volumes=$(ls floppy | wc -l)
    [ "$volumes" -ge 3 ] || fail "expected at least 3 volumes, got $volumes"
    ln -sfn "$W/floppy" "$WINEPREFIX/dosdevices/a:"
    trap 'rm -f "$WINEPREFIX/dosdevices/a:"' EXIT
    cat > "$S" <<END
cwd $(winpath elsewhere)
start A:\\setup.exe
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath out)"
click wizard 101
END
    for disk in $(seq 2 "$volumes"); do
        cat >> "$S" <<END
waitnew "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "Please insert disk $disk in drive A:"
click "$WIZARD_CAPTION" 1
END
    done
    press_finish >> "$S"
    run_driver "$S"
    same_tree in out
}

# An encrypted archive body: its password is asked for before the wizard
# opens (a wrong one is asked for again); Cancel there ends the program with
# exit code 4 (stopped) and shows nothing more.
case_archive_password() {
    make_tree in
    make_sfx "$SFX" --password "body key" in
    mkdir out
    body_password_walk "not it" "body key"
    cat > "$S" <<END
start $WSFX
wait "$WIZARD_CAPTION"
click "$WIZARD_CAPTION" 2
gone "$WIZARD_CAPTION"
exit 4
END
    run_driver "$S"
}

# An encrypted multi-volume set: the password is asked for once, every
# volume's body is decrypted with it, and no decrypted body is left behind.
case_archive_password_volumes() {
    mkdir in out
    head -c 90000 /dev/urandom > in/one.bin
    head -c 70000 /dev/urandom > in/two.bin
    printf 'small\n' > in/three.txt
    make_sfx "$SFX" --split 100K --password "body key" in
    [ -e "$W/setup-3.exe" ] || fail "expected at least 3 volumes"
    body_password_walk "body key"
}

# The program killed (SIGKILL, no chance to clean up) while the decrypted
# body is open: the overwrite prompt holds the extraction with the body in
# the run's folder under TEMP. The system deletes the body with its last
# handle; only the run's empty folder stays.
case_killed_with_body() {
    make_numbered in 4
    make_sfx "$SFX" --password "body key" --confirm-overwrite in
    # A temporary folder with a name beyond the ANSI code page.
    local tmp=$'tmp-\xe6\x97\xa5\xe6\x9c\xac'
    mkdir out "$tmp"
    echo old > out/f02.txt
    cat > "$S" <<END
env TMP $(winpath "$tmp")
env TEMP $(winpath "$tmp")
start $WSFX
wait "$WIZARD_CAPTION"
settext "$WIZARD_CAPTION" 111 "body key"
click "$WIZARD_CAPTION" 1
wait wizard
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath out)"
click wizard 101
wait "Confirm Overwrite"
signal $(winpath held)
waitfile $(winpath killed)
gone wizard
END
    run_driver "$S" &
    local driver=$! pid="" p
    wait_for_file held
    [ "$(ls "$tmp/sfx1")" = temp1.fxe ] || fail "no body in the run's folder while it extracts: $(ls -R "$tmp")"
    # The stub's own process: the one whose command line is the program.
    for p in /proc/[0-9]*; do
        [ "$(tr '\0' '\n' < "$p/cmdline" 2> /dev/null | head -n 1)" = "$WSFX" ] && pid=${p#/proc/}
    done
    [ -n "$pid" ] || fail "the stub's process was not found"
    kill -9 "$pid"
    touch killed
    wait $driver || fail "wizdriver script $S"
    local i
    for i in $(seq 50); do
        [ -z "$(ls -A "$tmp/sfx1")" ] && break
        sleep 0.1
    done
    [ "$(ls -A "$tmp")" = sfx1 ] && [ -z "$(ls -A "$tmp/sfx1")" ] || fail "left in TEMP: $(ls -RA "$tmp")"
    [ "$(cat out/f02.txt)" = old ] || fail "the file asked about was changed"
}

# Walks the wizard into out, answering the entry password prompt for FILE
# with "pässwörd", and finishes.
entry_password_walk() {
    {
        walk_into_out
        cat <<END
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "The file $1 is encrypted."
settext "$WIZARD_CAPTION" 111 "pässwörd"
click "$WIZARD_CAPTION" 1
END
        press_finish
    } > "$S"
    run_driver "$S"
}

# Answers the body password prompt with each given text in turn (all but the
# last are wrong and bring the prompt back), walks the wizard into out, and
# checks the tree and that no decrypted body is left behind.
body_password_walk() {
    {
        echo "start $WSFX"
        echo "wait \"$WIZARD_CAPTION\""
        echo "expectsub \"$WIZARD_CAPTION\" \"The file  is encrypted.  Please enter the decryption password.\""
        local first=1 typed
        for typed in "$@"; do
            ((first)) || echo "waitnew \"$WIZARD_CAPTION\""
            first=0
            echo "settext \"$WIZARD_CAPTION\" 111 \"$typed\""
            echo "click \"$WIZARD_CAPTION\" 1"
        done
        cat <<END
wait wizard
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath out)"
click wizard 101
END
        press_finish
    } > "$S"
    run_driver "$S"
    same_tree in out
    if ls temp*.fxe > /dev/null 2>&1; then fail "a decrypted temporary file was left behind"; fi
}

# Names beyond the ANSI code page (1252 here) come out as written, from each
# kind of writer, in a single file and in a split set (whose names mksfx
# stores in code page 437 with a Unicode Path field): Python's zipfile marks
# them UTF-8, Info-ZIP zip on Linux leaves them unmarked, and mksfx packs a
# folder itself. 日本.txt and 中国.txt differ only outside the code page and
# must stay two files. Each tree is compared with unzip's of the single file.
case_unicode_names() {
    mkdir -p in/日本 in/Müller
    printf 'ja\n' > in/日本.txt
    printf 'zh\n' > in/中国.txt
    printf 'omega\n' > in/Ωmega.txt
    printf 'inner\n' > in/日本/中.txt
    head -c 40000 /dev/urandom > in/Müller/größe.bin
    (cd in && zip -qr ../infozip.zip .)
    python3 - <<'END'
import os, zipfile
with zipfile.ZipFile("python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in sorted(os.walk("in")):
        for n in sorted(dirs + files):
            p = os.path.join(root, n)
            z.write(p, os.path.relpath(p, "in"))
END
    local src split n=0
    for src in python.zip infozip.zip in; do
        rm -f "$W"/setup*.exe
        for split in "" 80K; do
            n=$((n + 1))
            if [ -z "$split" ]; then
                make_sfx "$SFX" --unattended --dir "$(winpath out$n)" "$src"
                rm -rf ref
                unzip_reference "$SFX" ref
            else
                make_sfx "$SFX" --unattended --dir "$(winpath out$n)" --split "$split" "$src"
                [ -e "$W/setup-2.exe" ] || fail "$src: expected a split set"
            fi
            run_unattended
            [ "$(ls out$n | wc -l)" = 5 ] || { ls -R out$n >&2; fail "$src ${split:-single}: not 5 names"; }
            same_tree ref out$n
        done
    done
}

# Texts beyond the code page, read back from the controls as UTF-16: the
# welcome text and the configured destination; a destination typed as
# Müller\日本 is made and extracted into. An old configuration in Latin-1 bytes
# (as older builders wrote ANSI text) still shows right.
case_unicode_texts() {
    make_tree in
    make_sfx "$SFX" --title "Café Müller 日本" --text "Grüße, Ωmega 日本語" --dir "$(winpath conf)\\Müller\\日本" in
    local typed
    typed="$(winpath typed)\\Müller\\日本"
    cat > "$S" <<END
start $WSFX
expect wizard 103 "Grüße, Ωmega 日本語"
click wizard 101
expect wizard 103 "$(winpath conf)\\Müller\\日本"
settext wizard 103 "$typed"
click wizard 101
wait "Destination Folder"
expectsub "Destination Folder" "The folder $typed does not exist."
click "Destination Folder" 6
END
    press_finish >> "$S"
    run_driver "$S"
    unzip_reference "$SFX" ref
    same_tree ref typed/Müller/日本

    make_sfx "$SFX" --text $'Gr\xfc\xdfe aus K\xf6ln' --dir $'C:\\Caf\xe9' in
    cat > "$S" <<END
start $WSFX
expect wizard 103 "Grüße aus Köln"
click wizard 101
expect wizard 103 "C:\\Café"
click wizard 102
exit 4
END
    run_driver "$S"
}

# A name in code page 437 from an MS-DOS writer (gr\x94\xe1e.txt) comes out
# as größe.txt; characters Windows forbids in names become '_'. (unzip writes
# the first in Latin-1 bytes on Linux, so the names are checked as such.)
case_unicode_old_names() {
    python3 - <<'END'
import zipfile
with zipfile.ZipFile("old.zip", "w") as z:
    for name, text in (("grXYe.txt", "old\n"), ("a<b>|c?.txt", "odd\n")):
        i = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
        i.create_system = 0
        z.writestr(i, text)
d = open("old.zip", "rb").read().replace(b"grXYe.txt", b"gr\x94\xe1e.txt")
open("old.zip", "wb").write(d)
END
    make_sfx "$SFX" --unattended --dir "$(winpath out)" old.zip
    run_unattended
    [ "$(cat out/größe.txt)" = old ] || { ls out >&2; fail "no größe.txt"; }
    [ "$(cat out/a_b__c_.txt)" = odd ] || { ls out >&2; fail "no a_b__c_.txt"; }
}

# Passwords with characters beyond ASCII: mksfx keys with their UTF-8 bytes,
# an older builder with ANSI bytes (here Latin-1); the typed password fits
# both, for entries and for a DES-encrypted body. The prompt names the file
# as written.
case_unicode_passwords() {
    mkdir -p in/日本
    printf 'secret\n' > in/Grüße.txt
    printf 'inner\n' > in/日本/中.txt
    local keyed
    for keyed in "pässwörd" $'p\xe4ssw\xf6rd'; do
        rm -rf out ref
        mkdir out
        make_sfx "$SFX" --encryption zipcrypto --entry-password "$keyed" in
        entry_password_walk Grüße.txt
        unzip_reference "$SFX" ref "$keyed"
        same_tree ref out
    done
    rm -rf out
    mkdir out
    make_sfx "$SFX" --password "Grüße!" in
    body_password_walk "Gruesse" "Grüße!"
    # Over volumes: each body opens with the form that opened the first.
    rm -rf out
    mkdir out
    head -c 90000 /dev/urandom > in/日本/big.bin
    make_sfx "$SFX" --split 80K --password "Grüße!" in
    [ -e "$W/setup-2.exe" ] || fail "expected a split set"
    body_password_walk "Grüße!"
}

# A split set read as a stream, its one encrypted entry's 12-byte header
# chosen (by the Python below, which decrypts the entry mksfx wrote and
# encrypts it again under a new header) so that the password's ANSI form,
# tried first, passes the check byte by chance: the data then come out wrong
# and are read again with the UTF-8 form, which the entry was keyed with. One
# password prompt, no error box, the file whole.
case_split_set_password_form() {
    mkdir in
    head -c 3000 /dev/urandom > in/noise.bin
    make_sfx "$SFX" --split 1M --encryption zipcrypto --entry-password "pässwörd" in
    python3 - "$SFX" noise.bin "pässwörd" <<'PY'
import os, struct, sys, zlib
path, name, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3]

def crc(k, b):
    return zlib.crc32(bytes([b]), k ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

class Keys:  # the traditional ZIP encryption (APPNOTE 6.1)
    def __init__(self, key):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in key:
            self.update(b)
    def update(self, b):
        k0 = crc(self.k[0], b)
        k1 = ((self.k[1] + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        self.k = [k0, k1, crc(self.k[2], k1 >> 24)]
    def mask(self):
        t = (self.k[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF
    def decrypt(self, data):
        out = bytearray()
        for c in data:
            out.append(c ^ self.mask())
            self.update(out[-1])
        return bytes(out)
    def encrypt(self, data):
        out = bytearray()
        for p in data:
            out.append(p ^ self.mask())
            self.update(p)
        return bytes(out)

sfx = bytearray(open(path, "rb").read())
at = 0
while True:
    at = sfx.index(b"PK\x03\x04", at + 1)
    flags, crc32, comp, name_len, extra_len = struct.unpack_from("<xxHxxxxxxIIxxxxHH", sfx, at + 4)
    if sfx[at + 30:at + 30 + name_len] == name:
        break
assert flags & 1 and comp > 12, "noise.bin is not encrypted with its size in the local header"
data = at + 30 + name_len + extra_len
utf8, ansi = password.encode("utf-8"), password.encode("cp1252")
keys = Keys(utf8)
plain = keys.decrypt(sfx[data:data + comp])
assert plain[11] == crc32 >> 24
assert zlib.crc32(plain[12:]) == crc32, "not stored"
while True:
    header = os.urandom(11) + bytes([crc32 >> 24])
    written = Keys(utf8).encrypt(header + plain[12:])
    if Keys(ansi).decrypt(written[:12])[11] == crc32 >> 24:
        break
sfx[data:data + comp] = written
open(path, "wb").write(sfx)
PY
    [ ! -e "$W/setup-2.exe" ] || fail "expected one volume"
    mkdir out
    entry_password_walk noise.bin
    cmp in/noise.bin out/noise.bin || fail "noise.bin differs"
}

# AES entries: mksfx's (AES-256, AE-1 and AE-2) of names beyond code page
# 1252 with a password beyond ASCII, asked again after a wrong one; 7-Zip's
# AES-128 stored, AES-256 deflated and AES-192 over LZMA; and 7-Zip's with
# a flipped data byte, which fails its authentication code: the box says it
# is damaged, its file is not left, the other entries come out.
case_aes_entries() {
    mkdir -p in/日本 in/Папка
    seq 1 30000 > "in/日本/中.txt"
    head -c 70000 /dev/urandom > "in/Папка/ß.bin"
    printf 'short' > in/tiny.txt
    : > in/empty.txt
    make_sfx "$SFX" --entry-password "pässwörd" in
    mkdir out
    {
        walk_into_out
        cat <<END
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "is encrypted.  Please enter the decryption password."
settext "$WIZARD_CAPTION" 111 "passwort"
click "$WIZARD_CAPTION" 1
waitnew "$WIZARD_CAPTION"
settext "$WIZARD_CAPTION" 111 "pässwörd"
click "$WIZARD_CAPTION" 1
END
        press_finish
    } > "$S"
    run_driver "$S"
    same_tree in out
    local mem n=0
    for mem in "-mx=0 -mem=AES128" "-mx=5 -mem=AES256" "-mm=LZMA -mem=AES192"; do
        n=$((n + 1))
        rm -rf out seven.zip
        mkdir out
        # shellcheck disable=SC2086
        (cd in && 7z a -tzip -bd -bso0 -bsp0 $mem -p'Sesam 0ffne' ../seven.zip .)
        make_sfx "$SFX" seven.zip
        {
            walk_into_out
            cat <<END
wait "$WIZARD_CAPTION"
settext "$WIZARD_CAPTION" 111 "Sesam 0ffne"
click "$WIZARD_CAPTION" 1
END
            press_finish
        } > "$S"
        run_driver "$S"
        same_tree in out
    done
    rm -rf out
    mkdir out
    python3 - "$SFX" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index("ß.bin".encode())            # the local header's name; its data follow
data[at + 40000] ^= 1
open(sys.argv[1], "wb").write(bytes(data))
PY
    {
        walk_into_out
        cat <<END
wait "$WIZARD_CAPTION"
settext "$WIZARD_CAPTION" 111 "Sesam 0ffne"
click "$WIZARD_CAPTION" 1
wait "Extraction Error"
expectsub "Extraction Error" "The data of $(winpath out)\\Папка\\ß.bin is damaged: the file cannot be extracted"
click "Extraction Error" 7
END
        press_finish 1
    } > "$S"
    run_driver "$S"
    [ ! -e "out/Папка/ß.bin" ] || fail "the damaged entry left its file"
    cmp "in/日本/中.txt" "out/日本/中.txt" && cmp in/tiny.txt out/tiny.txt || fail "the sound entries differ"
}

# The AES password typed with real key presses into the prompt (X key
# events through Wine's keyboard input, as in keyboard_walk): Enter takes
# the typed text.
case_aes_keyboard_password() {
    mkdir in
    seq 1 5000 > in/a.txt
    make_sfx "$SFX" --entry-password "Key 42" in
    mkdir out
    {
        walk_into_out
        cat <<END
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "is encrypted.  Please enter the decryption password."
signal $(winpath key1)
END
        press_finish
    } > "$S"
    run_driver "$S" &
    local driver=$! x y w h xid
    wait_for_file key1
    read -r x y w h xid < key1
    sleep 1
    xdotool type --delay 50 "Key 42" && xdotool key Return || fail "xdotool"
    wait $driver || fail "wizdriver script $S"
    same_tree in out
}

# Start-up failures end with exit code 0: the bare stub says why; a damaged
# configuration block ends silently.
case_startup_failure() {
    cp "$SFX_STUB" bare.exe
    cat > "$S" <<END
start $(winpath bare.exe)
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "contains no archive"
click "$WIZARD_CAPTION" 1
exit 3
END
    run_driver "$S"
    # The marker and flags, then a folder name that never ends.
    { cat "$SFX_STUB"; printf '\x99\x1a\xb2\x7c\xee\xf6\xd9\x42\0\0\0\0'; head -c 2000 /dev/zero | tr '\0' 'x'; } > damaged.exe
    cat > "$S" <<END
nowindows
start $(winpath damaged.exe)
exit 3
END
    run_driver "$S"
}

# The command line: /? shows the usage (exit code 0), anything unknown shows
# it too (2) unless /S is given anywhere (no window); /S extracts without the
# wizard; /D= names the destination in place of the configured folder: bare,
# it takes the rest of the line (spaces unquoted, characters beyond code page
# 1252); quoted, as a whole or its folder alone, it stands anywhere. The
# command lines are given exactly as the tools build them. /D= without /S is
# what the wizard proposes (quotes around the folder dropped); a relative one
# is made under the current folder.
case_command_line() {
    make_tree in
    make_sfx "$SFX" --dir "$(winpath configured)" in
    local args code
    for args in '/?:0' '/X:2' 'extra:2' '/S/D=x:2' '/D=:2' '/LOG=:2'; do
        code=${args##*:}
        cat > "$S" <<END
cwd $(winpath .)
start $WSFX ${args%:*}
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "/D=folder"
expectsub "$WIZARD_CAPTION" "Exit codes: 0 all extracted"
click "$WIZARD_CAPTION" 1
exit $code
END
        run_driver "$S"
    done
    for args in '/S -x' '-x /S' '/S "/D=a b" /bad'; do
        printf 'nowindows\ncwd %s\nstartline %s %s\nexit 2\n' "$(winpath .)" "$WSFX" "$args" > "$S"
        run_driver "$S"
    done
    [ ! -e configured ] && [ ! -e a.txt ] && [ ! -e "a b" ] || fail "something was extracted: $(ls)"

    # The folder's limit is 259 UTF-16 units, as the README says: a folder of
    # 259 is proposed as given, one of 260 is refused with the usage text.
    local d259 d260
    d259="C:\\$(printf '%0256d' 0 | tr 0 d)"
    d260="${d259}e"
    cat > "$S" <<END
start $WSFX /D=$d259
click wizard 101
expect wizard 103 "$d259"
click wizard 102
exit 4
END
    run_driver "$S"
    cat > "$S" <<END
start $WSFX /D=$d260
wait "$WIZARD_CAPTION"
expectsub "$WIZARD_CAPTION" "/D=folder"
click "$WIZARD_CAPTION" 1
exit 2
END
    run_driver "$S"

    # A folder inside and beyond the ANSI code page (the driver passes the
    # command line through the wide API); Wine names it on Linux in UTF-8.
    printf 'nowindows\nstart %s "/s  /D=%s\\Müller Dateien\\日本  "\nexit 0\n' "$WSFX" "$(winpath out)" > "$S"
    run_driver "$S"
    unzip_reference "$SFX" ref
    local made='out/Müller Dateien/日本'
    [ -d "$made" ] || { ls -R out >&2; fail "no folder $made"; }
    same_tree ref "$made"
    [ ! -e configured ] || fail "extracted into the configured folder as well"

    # Exact command lines: Python's subprocess (list2cmdline) and PowerShell 7
    # (Start-Process -ArgumentList, the call operator) quote an argument with
    # a blank whole, and double a backslash before the closing quote;
    # Windows PowerShell's Start-Process joins the arguments unquoted; cmd
    # users quote the folder alone. "/LOG=" takes a file the same ways.
    local d q
    d="$(winpath .)\\x y"
    for q in "/S \"/D=$d\"" "\"/D=$d\" /S" "/D=\"$d\" /S" "/S /D=$d" "/S \"/D=$d\\\\\"" \
             "\"/S\" \"/LOG=$(winpath .)\\l g.txt\" \"/D=$d\"" "/LOG=\"$(winpath .)\\l g.txt\" /S /D=\"$d\""; do
        printf 'nowindows\nstartline %s %s\nexit 0\n' "$WSFX" "$q" > "$S"
        run_driver "$S"
        [ -d "x y" ] || { ls >&2; fail "[$q]: no folder 'x y'"; }
        same_tree ref "x y"
        rm -rf "x y"
        case $q in *LOG*) grep -q '^exit code: 0' "l g.txt" || fail "[$q]: no log"; rm "l g.txt" ;; esac
    done
    [ ! -e configured ] || fail "extracted into the configured folder"

    # Relative folders of any length, under the current folder.
    mkdir here
    for q in o ab\\cd; do
        printf 'nowindows\ncwd %s\nstartline %s /S /D=%s\nexit 0\n' "$(winpath here)" "$WSFX" "$q" > "$S"
        run_driver "$S"
        same_tree ref "here/${q//\\//}"
    done

    printf 'nowindows\nstart %s /S\nexit 0\n' "$WSFX" > "$S"
    run_driver "$S"
    same_tree ref configured

    mkdir "typed dir"
    {
        echo "start $WSFX /D=\"$(winpath 'typed dir')\""
        echo "click wizard 101"
        echo "expect wizard 103 \"$(winpath 'typed dir')\""
        echo "click wizard 101"
        press_finish
    } > "$S"
    run_driver "$S"
    same_tree ref "typed dir"
}

# /S never shows a window and answers every question by its rule, with the
# exit code that tells what happened; /LOG= records each entry, the result
# and the exit code, also of a wizard run.
case_silent() {
    make_numbered in 4
    printf 'grüße\n' > in/Grüße日本.txt
    make_sfx "$SFX" --confirm-overwrite in
    mkdir out
    echo old > out/f02.txt
    local log
    log=$(winpath log.txt)
    # An existing file is kept, unless /O=overwrite.
    printf 'nowindows\nstartline %s /S /LOG=%s /D=%s\nexit 0\n' "$WSFX" "$log" "$(winpath out)" > "$S"
    run_driver "$S"
    [ "$(cat out/f02.txt)" = old ] || fail "the existing file was replaced"
    cmp in/f01.txt out/f01.txt && cmp in/f04.txt out/f04.txt || fail "not extracted"
    grep -q "^kept (a file of that name exists): .*f02.txt" log.txt &&
        grep -q "^extracted: .*f04.txt" log.txt && grep -q "^extracted: .*\\\\Grüße日本.txt" log.txt &&
        grep -q "^result: 4 extracted, 1 kept, 0 failed" log.txt &&
        grep -q "^exit code: 0" log.txt || { cat log.txt >&2; fail "log of the kept file"; }
    printf 'nowindows\nstartline %s /O=overwrite /S /D=%s\nexit 0\n' "$WSFX" "$(winpath out)" > "$S"
    run_driver "$S"
    same_tree in out
    # /O=skip keeps a file also where the archive does not ask.
    make_sfx plain.exe in
    echo old > out/f03.txt
    printf 'nowindows\nstartline %s /S /O=skip /D=%s\nexit 0\n' "$(winpath plain.exe)" "$(winpath out)" > "$S"
    run_driver "$S"
    [ "$(cat out/f03.txt)" = old ] || fail "/O=skip replaced a file"

    # A failing entry is skipped and counted (a folder stands in its way).
    rm -rf out && mkdir -p out/f03.txt
    printf 'nowindows\nstartline %s /S /LOG=%s /D=%s\nexit 1\n' "$(winpath plain.exe)" "$log" "$(winpath out)" > "$S"
    run_driver "$S"
    cmp in/f04.txt out/f04.txt || fail "the entry after the failed one was not extracted"
    grep -q "^not extracted: .*f03.txt" log.txt && grep -q "^result: 4 extracted, 0 kept, 1 failed" log.txt &&
        grep -q "^exit code: 1" log.txt || { cat log.txt >&2; fail "log of the failed entry"; }

    # Questions that cannot be answered end the run: an entry password, a body
    # password, a missing volume, a destination that cannot be made; so do a
    # damaged archive and a file without one.
    make_sfx entry.exe --entry-password pw in
    make_sfx body.exe --password pw in
    mkdir parts
    head -c 150000 /dev/urandom > in/big.bin
    make_sfx parts/set.exe --split 96K in
    rm parts/set-2.exe
    cp "$SFX_STUB" bare.exe
    python3 - "$SFX" damaged.exe <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.rindex(b"PK\1\2")
data[at:at + 4] = b"XXXX"           # the central directory broken
open(sys.argv[2], "wb").write(bytes(data))
PY
    local exe rest code
    while IFS='|' read -r exe rest code; do
        rm -rf out && mkdir out
        printf 'nowindows\nstartline %s /S /LOG=%s %s\nexit %s\n' "$(winpath "$exe")" "$log" "$rest" "$code" > "$S"
        run_driver "$S"
        grep -q "^exit code: $code" log.txt || { cat log.txt >&2; fail "$exe $rest: no exit code $code in the log"; }
    done <<END
entry.exe|/D=$(winpath out)|4
body.exe|/D=$(winpath out)|4
parts/set.exe|/D=$(winpath out)|4
damaged.exe|/D=$(winpath out)|4
bare.exe|/D=$(winpath out)|3
plain.exe|/D=Q:\\nowhere|4
END
    grep -q "^message: " log.txt || fail "the destination's error is not in the log"
    # A volume of another set where the missing one should be: refused
    # without a box, named in the log, and the run stops.
    mkdir other
    head -c 150000 /dev/urandom > in/big.bin
    make_sfx other/set.exe --split 96K in
    cp other/set-2.exe parts/set-2.exe
    rm -rf out && mkdir out
    printf 'nowindows\nstartline %s /S /LOG=%s /D=%s\nexit 4\n' "$(winpath parts/set.exe)" "$log" "$(winpath out)" > "$S"
    run_driver "$S"
    grep -q "^message: .*set-2.exe belongs to another archive" log.txt || { cat log.txt >&2; fail "the foreign volume is not in the log"; }

    # The wizard's run is logged too.
    rm -rf out && mkdir out
    WSFX="$WSFX /LOG=$log"
    { walk_into_out; press_finish; } > "$S"
    run_driver "$S"
    [ "$(grep -c '^extracted: ' log.txt)" = 5 ] && grep -q "^exit code: 0" log.txt ||
        { cat log.txt >&2; fail "log of the wizard"; }
}

# Installer mode: the archive goes into a new private folder in the user's
# temporary folder, the program runs there with its arguments, its exit code
# (3010: done, restart needed; 1603: failed) is the self-extractor's, and the
# folder is gone afterwards, with or without /S; a folder an earlier run left
# is removed at start. With /D= the files go to that folder, which stays.
# --elevate's self-extractor (Wine runs it as an administrator) works alike.
case_installer() {
    mkdir in tmp
    seq 1 3000 > in/data.txt
    local log
    log=$(winpath log.txt)
    for code in 3010 1603; do
        printf '@echo off\r\necho %%CD%%> "%s"\r\necho %%*> "%s"\r\nexit %s\r\n' \
            "$(winpath cwd.txt)" "$(winpath args.txt)" "$code" > "in/setup $code.bat"
    done
    make_sfx "$SFX" --run-and-wait '"setup 3010.bat" /quiet /norestart' in
    make_sfx fails.exe --elevate --run-and-wait '"setup 1603.bat" /quiet' in
    # What an earlier run left, its lock free.
    mkdir -p tmp/sfxrun1/sub && echo left > tmp/sfxrun1/sub/held.txt && : > tmp/sfxrun1.lock
    local run
    while IFS='|' read -r exe args code; do
        rm -f cwd.txt args.txt
        printf 'env TEMP %s\nenv TMP %s\nnowindows\nstartline %s /LOG=%s %s\nexit %s\n' \
            "$(winpath tmp)" "$(winpath tmp)" "$exe" "$log" "$args" "$code" > "$S"
        run_driver "$S"
        [ -z "$(ls tmp)" ] || fail "$exe $args: left in the temporary folder: $(ls -R tmp)"
        tr -d '\r' < cwd.txt | grep -qxF "$(winpath tmp)\\sfxrun1" || fail "$exe $args: ran in $(cat cwd.txt)"
        grep -q "^exit code: $code" log.txt || { cat log.txt >&2; fail "$exe $args: log"; }
    done <<END
$WSFX|/S|3010
$WSFX||3010
$(winpath fails.exe)|/S|1603
END
    [ "$(tr -d '\r' < args.txt)" = "/quiet " ] || [ "$(tr -d '\r' < args.txt)" = "/quiet" ] ||
        fail "arguments: $(cat args.txt)"

    printf 'nowindows\ncwd %s\nstartline %s /S /D=kept\nexit 3010\n' "$(winpath .)" "$WSFX" > "$S"
    run_driver "$S"
    cmp in/data.txt kept/data.txt || fail "/D=: not extracted there"
    tr -d '\r' < cwd.txt | grep -qxF "$(winpath kept)" || fail "/D=: ran in $(cat cwd.txt)"
    [ "$(tr -d '\r' < args.txt)" = "/quiet /norestart" ] || fail "arguments: $(cat args.txt)"

    # A program that leaves a process behind holding a file in the folder:
    # the folder stays with its lock, the log says so, and the next run
    # removes it once the file is closed.
    mkdir held
    cp "${SFX_DRIVER%/*}/holdfile.exe" held/
    printf '@echo off\r\nstart "" holdfile.exe held.txt 6000 "%s" "%s"\r\n:wait\r\nif not exist "%s" goto wait\r\nexit 0\r\n' \
        "$(winpath ready)" "$(winpath done)" "$(winpath ready)" > held/setup.bat
    make_sfx holds.exe --run-and-wait setup.bat held
    printf 'env TEMP %s\nenv TMP %s\nnowindows\nstartline %s /S /LOG=%s\nexit 0\n' \
        "$(winpath tmp)" "$(winpath tmp)" "$(winpath holds.exe)" "$log" > "$S"
    run_driver "$S"
    grep -q "^not removed, since a file in it is still in use" log.txt || { cat log.txt >&2; fail "no note of the held file"; }
    [ -e tmp/sfxrun1.lock ] && [ -e tmp/sfxrun1/held.txt ] || fail "the held folder or its lock went: $(ls -R tmp)"
    wait_for_file done
    printf 'env TEMP %s\nenv TMP %s\nnowindows\nstartline %s /S\nexit 3010\n' "$(winpath tmp)" "$(winpath tmp)" "$WSFX" > "$S"
    run_driver "$S"
    [ -z "$(ls tmp)" ] || fail "the held folder was not removed by the next run: $(ls -R tmp)"
}

# The distributor's icon and version details as the system reads them
# (resinfo.exe: ExtractIconExW, LoadImageW, GetFileVersionInfoW): in every
# volume of a split set, and over a stub whose relocation section follows its
# resources. Each still extracts, a single file also once it is signed.
case_resources() {
    local fixtures resinfo=${SFX_DRIVER%/*}/resinfo.exe v
    fixtures=$(dirname "$0")/../tools/pefixtures.py
    python3 "$fixtures" ico test.ico
    python3 "$fixtures" reloc "$SFX_STUB" reloc-stub.exe
    mkdir in
    head -c 90000 /dev/urandom > in/one.bin
    head -c 70000 /dev/urandom > in/two.bin
    local info=(--icon test.ico --version-info $'ProductName=Gr\xc3\xbc\xc3\x9fe \xe6\x97\xa5\xe6\x9c\xac'
                --version-info FileVersion=1.2.3.4 --version-info ProductVersion=1.2
                --version-info CompanyName=Example --unattended)
    make_sfx "$SFX" "${info[@]}" --dir "$(winpath out)" --split 100K in
    [ -e setup-3.exe ] || fail "expected at least 3 volumes"
    make_sfx reloc.exe "${info[@]}" --stub reloc-stub.exe --dir "$(winpath reloc-out)" in
    # The colours of pefixtures.ICON_IMAGES.
    printf '%s\n' "icons 1" "large 32x32 00FF00" "image 16x16 FF0000" "image 32x32 00FF00" \
        "image 64x64 0000FF" "fixed 1.2.3.4 1.2.0.0" "translation 040904B0" \
        $'ProductName=Gr\xc3\xbc\xc3\x9fe \xe6\x97\xa5\xe6\x9c\xac' "CompanyName=Example" \
        "ProductVersion=1.2" "FileVersion=1.2.3.4" > expected.txt
    for v in setup*.exe reloc.exe; do
        # Through a file, as run_driver does; msvcrt writes CR LF.
        wine "$resinfo" "$(winpath "$v")" < /dev/null > "$v.raw" 2>&1 || fail "resinfo $v"
        tr -d '\r' < "$v.raw" > "$v.txt"
        diff expected.txt "$v.txt" >&2 || fail "what the system reads of $v"
    done
    run_unattended
    same_tree in out

    WSFX=$(winpath reloc.exe) run_unattended
    same_tree in reloc-out

    openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Throw-away test signer" -days 1 \
        -keyout key.pem -out cert.pem 2> /dev/null
    make_sfx single.exe "${info[@]}" --dir "$(winpath signed-out)" in
    osslsigncode sign -certs cert.pem -key key.pem -in single.exe -out signed.exe > /dev/null
    osslsigncode verify -CAfile cert.pem -in signed.exe > verify.txt 2>&1 || { cat verify.txt >&2; fail "verify"; }
    WSFX=$(winpath signed.exe) run_unattended
    same_tree in signed-out
}

# A custom icon in the prompts: the abort prompt's icon control shows the
# 32x32 image's green at its centre (the built-in icon is black there).
case_icon_shown() {
    python3 "$(dirname "$0")/../tools/pefixtures.py" ico test.ico
    cancel_common --icon test.ico
    cat >> "$S" <<END
icon "Abort Extraction" 00FF00
key "Abort Extraction" return
END
    press_finish >> "$S"
    run_driver "$S"
    same_tree in out
}

# A library planted beside the self-extractor, as in a Downloads folder, is
# not loaded: uxtheme.dll, which Wine's user32 loads after the program has
# started, told to prefer a native copy as Windows does for a library that is
# not a Known DLL. The walk opens the folder browser too. The planted DLL
# (tests/win32/planted.cpp) leaves uxtheme.dll.mark when it is loaded.
case_planted_library() {
    make_tree in
    make_sfx "$SFX" in
    cp "${SFX_DRIVER%/*}/planted.dll" uxtheme.dll
    mkdir out
    { walk_via_browser_into_out; press_finish; } > "$S"
    # Wine takes the load order from the environment the driver starts in, not
    # from the one the driver gives the program.
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;uxtheme=n,b" run_driver "$S"
    [ ! -e uxtheme.dll.mark ] || fail "the planted uxtheme.dll was loaded"
    unzip_reference "$SFX" ref
    same_tree ref out
}

# The stub moved to another image base (tests/win32/rebase.py) walks and
# extracts as before: nothing in it depends on the address it was linked for,
# so a randomised base is safe. The loader's trace shows where it ran.
case_relocated() {
    make_tree in
    python3 "$HERE/../win32/rebase.py" "$SFX_STUB" moved.exe 0x10000 || fail "the stub cannot be moved"
    "$MKSFX" --stub moved.exe -o "$SFX" in > /dev/null
    mkdir out
    { walk_via_browser_into_out; press_finish; } > "$S"
    WINEDEBUG=+loaddll run_driver "$S" > /dev/null
    grep -q 'setup.exe" at 00010000' "$S.log" || fail "the stub did not run at 0x10000"
    unzip_reference "$SFX" ref
    same_tree ref out
}

# Self-extractors signed with Authenticode (osslsigncode, with a throw-away
# certificate made here): the signatures verify, and the signed files still
# extract, natively with sfx-extract and under Wine, a single file and a split
# set with every volume signed. The signer appends its certificate table behind
# the archive bytes, which the reader leaves out; volumes of 96K are a multiple
# of 8 bytes, so the signer inserts no padding in front of the table.
case_signed() {
    command -v osslsigncode > /dev/null || fail "no osslsigncode (tools/install-deps.sh installs it)"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
        -subj "/CN=Throw-away test signer" 2> /dev/null || fail "no test certificate"
    make_tree in
    # Enough data for three volumes beside a stub of up to 64 KiB in each.
    head -c 100000 /dev/urandom > in/noise.bin
    mkdir one set
    make_sfx one/setup.exe in
    make_sfx set/setup.exe --split 72K in
    local f d volumes
    volumes=$(ls set | wc -l)
    [ "$volumes" -ge 3 ] || fail "expected at least 3 volumes, got $volumes"
    for f in one/*.exe set/*.exe; do
        osslsigncode sign -certs cert.pem -key key.pem -n "Signed test" -in "$f" -out "$f.signed" > /dev/null ||
            fail "cannot sign $f"
        mv "$f.signed" "$f"
        osslsigncode verify -CAfile cert.pem -in "$f" > verify.log 2>&1 || { cat verify.log; fail "$f does not verify"; }
    done
    for d in one set; do
        "${MKSFX%/*}/sfx-extract" -q -d "native-$d" "$d/setup.exe" || fail "sfx-extract of the signed $d/setup.exe"
        same_tree in "native-$d"
        rm -rf out
        mkdir out
        WSFX=$(winpath "$d/setup.exe")
        { echo "cwd $(winpath "$d")"; walk_into_out; press_finish; } > "$S"
        run_driver "$S"
        same_tree in out
    done
}

# The in-process checks of the window procedure and drawing (tests/win32/ui_test.cpp).
case_ui_units() {
    local rc=0
    wine "${SFX_DRIVER%/*}/ui_tests.exe" < /dev/null > ui_tests.log 2>&1 || rc=$?
    cat ui_tests.log
    [ $rc = 0 ] || fail "ui_tests.exe"
}

# The OS layer's contract over the Win32 side (tests/oslayer), in an empty
# folder, in a zone with summer time, with 64-bit positions and with the
# stub's 32-bit ones (os_contract32.exe); run by the superuser, also as nobody
# in a Wine prefix of its own, since Wine lets the superuser write over
# read-only files. That prefix and a copy of the program lie in a folder of
# nobody's under /tmp, kept between runs: the checkout itself may lie in a
# folder nobody cannot reach.
case_os_contract() {
    local rc=0 exe="${SFX_DRIVER%/*}/os_contract.exe" superuser=0
    [ "$(id -u)" = 0 ] && superuser=1
    mkdir contract
    (cd contract && SFX_WINE_SUPERUSER=$superuser TZ=Europe/Berlin wine "$exe" < /dev/null > ../os_contract.log 2>&1) ||
        rc=$?
    cat os_contract.log
    [ $rc = 0 ] || fail "os_contract.exe"
    # The stub's 32-bit positions: a position past 2^31 - 1 fails.
    mkdir contract32
    (cd contract32 && SFX_WINE_SUPERUSER=$superuser TZ=Europe/Berlin wine "${exe%.exe}32.exe" < /dev/null \
        > ../os_contract32.log 2>&1) || rc=$?
    cat os_contract32.log
    [ $rc = 0 ] || fail "os_contract32.exe"
    [ $superuser = 1 ] || return 0
    local home=/tmp/sfx-os-contract-nobody
    mkdir -p "$home"
    chown 65534:65534 "$home"
    chmod 700 "$home"
    rm -rf "$home/contract"
    cp "$exe" "$home/os_contract.exe"
    chown 65534:65534 "$home/os_contract.exe"
    exe=$home/os_contract.exe
    setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$PATH" HOME="$home" WINEPREFIX="$home/prefix" \
        WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=Europe/Berlin \
        sh -c 'mkdir "$HOME/contract" && cd "$HOME/contract" && wine "$0" < /dev/null; r=$?; wineserver -k; exit $r' \
        "$exe" > os_contract_nobody.log 2>&1 || rc=$?
    cat os_contract_nobody.log
    [ $rc = 0 ] || fail "os_contract.exe as nobody"
}

declare -F "case_$CASE" > /dev/null || fail "no case $CASE"
"case_$CASE"
echo "ok: $CASE"
