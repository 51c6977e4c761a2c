"""contrast.py RRGGBB RRGGBB MIN: exit status 0 when the WCAG 2.1 contrast ratio of the two
colours is at least MIN; prints the ratio."""
import sys


def luminance(hex_colour):
    def channel(value):
        c = value / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


dark, light = sorted((luminance(sys.argv[1]), luminance(sys.argv[2])))
ratio = (light + 0.05) / (dark + 0.05)
print(f"{ratio:.2f}:1")
sys.exit(0 if ratio >= float(sys.argv[3]) else 1)
