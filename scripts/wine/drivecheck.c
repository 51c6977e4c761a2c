/*
 * drivecheck: prints what Windows reports about each drive, so the Wine
 * test harness can prove that its simulated volumes look like the real
 * device to the updater's volume scan.
 *
 * Usage: drivecheck.exe [PATH...]
 *   Without arguments: one line per drive letter C..Z present in
 *   GetLogicalDrives():
 *     drive E:\ type=2 label=GW_SETS fs=FAT serial=9AE5EDDA
 *     drive G:\ type=2 label=? fs=? err=21      (GetVolumeInformationW failed)
 *   Every PATH given is listed instead (directory) or printed (file):
 *     dir E:\
 *     entry SETTINGS.TXT size=40
 *     subdir FIRMWARE size=0
 *     dir-error E:\ err=3
 *     file E:\SETTINGS.TXT size=40
 *     data 46575F56...           (hex of the file's bytes, CR/LF preserved)
 *     file-error E:\SETTINGS.TXT op=open err=2
 *     file-error E:\SETTINGS.TXT op=read err=21
 *
 * Output goes to stdout with LF line ends, labels and names as UTF-8, so
 * shell scripts on the host can grep it without caring about code pages.
 *
 * Build: x86_64-w64-mingw32-gcc-posix -municode -O2 -o drivecheck.exe drivecheck.c
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wchar.h>

static void put_utf8(const wchar_t *w)
{
    char buf[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
    if (n <= 0)
        fputs("?", stdout);
    else
        fputs(buf, stdout);
}

static void scan_drives(void)
{
    DWORD mask = GetLogicalDrives();
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        if (!(mask & (1u << (letter - L'A'))))
            continue;
        wchar_t root[4] = {letter, L':', L'\\', 0};
        UINT type = GetDriveTypeW(root);
        wchar_t label[MAX_PATH + 1] = {0};
        wchar_t fsname[16] = {0};
        DWORD serial = 0, maxlen = 0, flags = 0;
        BOOL ok = GetVolumeInformationW(root, label, MAX_PATH + 1, &serial,
                                        &maxlen, &flags, fsname, 16);
        DWORD err = ok ? 0 : GetLastError();
        printf("drive %c:\\ type=%u label=", (char)letter, type);
        if (ok)
            put_utf8(label);
        else
            fputs("?", stdout);
        fputs(" fs=", stdout);
        if (ok)
            put_utf8(fsname);
        else
            fputs("?", stdout);
        if (ok)
            printf(" serial=%08lX\n", (unsigned long)serial);
        else
            printf(" err=%lu\n", (unsigned long)err);
    }
}

static int list_dir(const wchar_t *path)
{
    wchar_t pattern[MAX_PATH + 4];
    size_t len = wcslen(path);
    if (len + 3 >= sizeof pattern / sizeof pattern[0])
        return 1;
    wcscpy(pattern, path);
    if (len == 0 || (path[len - 1] != L'\\' && path[len - 1] != L'/'))
        wcscat(pattern, L"\\");
    wcscat(pattern, L"*");

    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        fputs("dir-error ", stdout);
        put_utf8(path);
        printf(" err=%lu\n", (unsigned long)GetLastError());
        return 1;
    }
    fputs("dir ", stdout);
    put_utf8(path);
    fputs("\n", stdout);
    do {
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L".."))
            continue;
        fputs((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "subdir " : "entry ",
              stdout);
        put_utf8(fd.cFileName);
        printf(" size=%lu\n", (unsigned long)fd.nFileSizeLow);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return 0;
}

static int dump_file(const wchar_t *path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fputs("file-error ", stdout);
        put_utf8(path);
        printf(" op=open err=%lu\n", (unsigned long)GetLastError());
        return 1;
    }
    unsigned char buf[4096];
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, NULL)) {
        DWORD err = GetLastError();
        fputs("file-error ", stdout);
        put_utf8(path);
        printf(" op=read err=%lu\n", (unsigned long)err);
        CloseHandle(h);
        return 1;
    }
    CloseHandle(h);
    fputs("file ", stdout);
    put_utf8(path);
    printf(" size=%lu\ndata ", (unsigned long)got);
    for (DWORD i = 0; i < got; ++i)
        printf("%02X", buf[i]);
    fputs("\n", stdout);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    int rc = 0;
    /* Plain LF line ends: the output is parsed by shell scripts on the host. */
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        scan_drives();
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const wchar_t *p = argv[i];
        size_t n = wcslen(p);
        DWORD attr = GetFileAttributesW(p);
        /* A path that cannot even be stat'ed is opened as a file unless it
           looks like a directory, so the caller sees CreateFileW's error. */
        int is_dir = attr != INVALID_FILE_ATTRIBUTES
                         ? (attr & FILE_ATTRIBUTE_DIRECTORY) != 0
                         : n > 0 && (p[n - 1] == L'\\' || p[n - 1] == L'/' || p[n - 1] == L':');
        rc |= is_dir ? list_dir(p) : dump_file(p);
    }
    return rc;
}
