"""Pictures of the demo course: one SVG per phrase, and the button icons.

Every picture shares one look: a 200x200 canvas, a pale round tile behind the subject, flat fills
with a dark rounded outline. A phrase's picture is found by its slug (see slug() in build.py).
"""

INK = '#243b53'
LINE = f'stroke="{INK}" stroke-width="5" stroke-linejoin="round" stroke-linecap="round"'
THIN = f'stroke="{INK}" stroke-width="4" stroke-linejoin="round" stroke-linecap="round"'


def canvas(body, tile='#fff3c4'):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200" width="200" height="200">'
            f'<circle cx="100" cy="100" r="96" fill="{tile}"/>{body}</svg>\n')


def eyes(y, spread=22, cx=100, r=7):
    return (f'<circle cx="{cx - spread}" cy="{y}" r="{r}" fill="{INK}"/>'
            f'<circle cx="{cx + spread}" cy="{y}" r="{r}" fill="{INK}"/>'
            f'<circle cx="{cx - spread + 2}" cy="{y - 2}" r="2.2" fill="#fff"/>'
            f'<circle cx="{cx + spread + 2}" cy="{y - 2}" r="2.2" fill="#fff"/>')


def smile(cx, cy, w=18, depth=10):
    return f'<path d="M{cx - w} {cy} Q{cx} {cy + depth} {cx + w} {cy}" fill="none" {LINE}/>'


def child_face(cx=100, cy=108, r=52, hair='#6b4226', skin='#ffd6a5'):
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{skin}" {LINE}/>'
            f'<path d="M{cx - r + 2} {cy - 8} Q{cx - r + 6} {cy - r - 8} {cx} {cy - r} '
            f'Q{cx + r - 6} {cy - r - 8} {cx + r - 2} {cy - 8} Q{cx + 10} {cy - 34} {cx - r + 2} {cy - 8}Z" '
            f'fill="{hair}" {LINE}/>'
            + eyes(cy + 2, 18, cx, 6)
            + f'<circle cx="{cx - 32}" cy="{cy + 18}" r="7" fill="#ff8fab" opacity="0.6"/>'
            + f'<circle cx="{cx + 32}" cy="{cy + 18}" r="7" fill="#ff8fab" opacity="0.6"/>'
            + smile(cx, cy + 22, 14, 10))


def hand(x, y, angle=0, skin='#ffd6a5'):
    fingers = ''.join(
        f'<rect x="{fx}" y="{top}" width="12" height="{-top + 4}" rx="6" fill="{skin}" {THIN}/>'
        for fx, top in ((-22, -40), (-9, -46), (4, -44), (17, -36)))
    thumb = f'<rect x="-40" y="-6" width="30" height="13" rx="6.5" fill="{skin}" {THIN} transform="rotate(-35 -12 0)"/>'
    palm = f'<rect x="-24" y="-10" width="53" height="40" rx="16" fill="{skin}" {THIN}/>'
    return f'<g transform="translate({x} {y}) rotate({angle})">{thumb}{palm}{fingers}</g>'


def wave_lines(x, y):
    return (f'<path d="M{x} {y} q-8 10 0 20" fill="none" {THIN}/>'
            f'<path d="M{x - 10} {y - 6} q-10 16 0 32" fill="none" {THIN}/>')


def star(cx, cy, r, fill='#ffd166'):
    import math
    points = []
    for i in range(10):
        radius = r if i % 2 == 0 else r * 0.45
        angle = math.pi / 2 + i * math.pi / 5
        points.append(f'{cx + radius * math.cos(angle):.1f},{cy - radius * math.sin(angle):.1f}')
    return f'<polygon points="{" ".join(points)}" fill="{fill}" {THIN}/>'


def balloon(colour, shine='#ffffff'):
    return canvas(
        '<path d="M100 150 q-10 14 4 26 q10 8 -2 18" fill="none" stroke="#243b53" stroke-width="3"/>'
        f'<ellipse cx="100" cy="84" rx="50" ry="60" fill="{colour}" {LINE}/>'
        f'<path d="M92 143 l8 10 l8 -10 z" fill="{colour}" {THIN}/>'
        f'<ellipse cx="80" cy="60" rx="10" ry="18" fill="{shine}" opacity="0.55" transform="rotate(25 80 60)"/>',
        tile='#eef6ff')


def number(value, colour):
    # The numeral over as many stars as it says, up to 10; beyond, the numeral alone.
    if value > 10:
        return canvas(
            f'<text x="100" y="138" text-anchor="middle" font-family="DejaVu Sans, sans-serif" '
            f'font-weight="bold" font-size="112" fill="{colour}" stroke="{INK}" stroke-width="5" '
            f'paint-order="stroke">{value}</text>',
            tile='#e7f8ef')
    top, bottom = 146, 175
    rows = {1: (1, 0), 2: (2, 0), 3: (3, 0), 4: (2, 2), 5: (3, 2), 6: (3, 3), 7: (4, 3), 8: (4, 4),
            9: (5, 4), 10: (5, 5)}[value]
    # Five stars a row are smaller and closer, to stay inside the round tile.
    radius, step = (12, 30) if value <= 8 else (10, 23)
    positions = [(100 + step * (i - (count - 1) / 2), y)
                 for count, y in ((rows[0], top if rows[1] else 160), (rows[1], bottom)) for i in range(count)]
    stars = ''.join(star(x, y, radius, colour) for x, y in positions)
    size = 104 if value < 10 else 88
    return canvas(
        f'<text x="100" y="118" text-anchor="middle" font-family="DejaVu Sans, sans-serif" '
        f'font-weight="bold" font-size="{size}" fill="{colour}" stroke="{INK}" stroke-width="5" '
        f'paint-order="stroke">{value}</text>' + stars,
        tile='#e7f8ef')


def shape(body):
    return canvas(body, tile='#eef6ff')


def framed_icon(body, width, height):
    """An icon of the picture library in the course's frame: the pale round tile, the icon inside."""
    return canvas(f'<svg x="28" y="28" width="144" height="144" viewBox="0 0 {width} {height}">{body}</svg>')


def cat():
    return canvas(
        f'<path d="M48 78 L56 28 L88 58 Z" fill="#f4a261" {LINE}/>'
        f'<path d="M152 78 L144 28 L112 58 Z" fill="#f4a261" {LINE}/>'
        f'<path d="M56 62 L60 40 L76 56 Z" fill="#ffc8dd"/><path d="M144 62 L140 40 L124 56 Z" fill="#ffc8dd"/>'
        f'<ellipse cx="100" cy="108" rx="60" ry="52" fill="#f4a261" {LINE}/>'
        f'<path d="M70 70 l6 14 M100 62 l0 16 M130 70 l-6 14" {THIN}/>'
        + eyes(102, 24)
        + f'<path d="M93 118 L107 118 L100 126 Z" fill="#ff8fab" {THIN}/>'
        f'<path d="M100 126 q-8 10 -16 4 M100 126 q8 10 16 4" fill="none" {THIN}/>'
        f'<path d="M70 122 L36 114 M70 130 L38 134 M130 122 L164 114 M130 130 L162 134" {THIN}/>')


def dog():
    return canvas(
        f'<ellipse cx="100" cy="108" rx="54" ry="52" fill="#d4a373" {LINE}/>'
        f'<path d="M52 70 Q28 74 34 128 Q50 132 58 104 Z" fill="#8d5a3b" {LINE}/>'
        f'<path d="M148 70 Q172 74 166 128 Q150 132 142 104 Z" fill="#8d5a3b" {LINE}/>'
        f'<ellipse cx="100" cy="130" rx="30" ry="22" fill="#fefae0" {LINE}/>'
        + eyes(98, 22)
        + f'<ellipse cx="100" cy="120" rx="11" ry="8" fill="{INK}"/>'
        f'<path d="M100 128 l0 8 M88 138 q12 8 24 0" fill="none" {THIN}/>'
        f'<path d="M94 140 q6 16 12 0" fill="#ef476f" {THIN}/>')


def bird():
    return canvas(
        f'<path d="M60 150 l-6 22 M70 152 l4 20" {LINE}/>'
        f'<ellipse cx="96" cy="112" rx="56" ry="46" fill="#4cc9f0" {LINE}/>'
        f'<path d="M36 100 Q10 88 18 120 Q30 116 44 118 Z" fill="#3a86ff" {LINE}/>'
        f'<path d="M78 112 Q98 148 128 120 Q104 104 78 112 Z" fill="#3a86ff" {LINE}/>'
        f'<path d="M148 92 L176 102 L148 112 Z" fill="#ffb703" {LINE}/>'
        f'<circle cx="128" cy="90" r="8" fill="{INK}"/><circle cx="130" cy="88" r="2.5" fill="#fff"/>'
        f'<path d="M96 66 q6 -18 18 -14 q-4 8 -6 16" fill="#3a86ff" {THIN}/>')


def fish():
    return canvas(
        f'<path d="M136 100 L180 68 L174 100 L180 132 Z" fill="#fb8500" {LINE}/>'
        f'<ellipse cx="94" cy="100" rx="62" ry="42" fill="#ffb703" {LINE}/>'
        f'<path d="M84 60 Q104 40 122 66" fill="#fb8500" {LINE}/>'
        f'<path d="M80 140 Q96 160 108 140" fill="#fb8500" {LINE}/>'
        f'<path d="M110 70 Q122 100 110 130" fill="none" {THIN}/>'
        f'<circle cx="62" cy="90" r="10" fill="#fff" {THIN}/><circle cx="60" cy="90" r="5" fill="{INK}"/>'
        f'<path d="M38 108 q8 6 14 0" fill="none" {THIN}/>'
        f'<circle cx="30" cy="58" r="7" fill="#caf0f8" {THIN}/><circle cx="42" cy="36" r="5" fill="#caf0f8" {THIN}/>',
        tile='#d8f3ff')


def monkey():
    return canvas(
        f'<circle cx="44" cy="96" r="24" fill="#9c6644" {LINE}/><circle cx="44" cy="96" r="12" fill="#ede0d4"/>'
        f'<circle cx="156" cy="96" r="24" fill="#9c6644" {LINE}/><circle cx="156" cy="96" r="12" fill="#ede0d4"/>'
        f'<circle cx="100" cy="100" r="58" fill="#9c6644" {LINE}/>'
        f'<path d="M100 92 Q80 62 62 84 Q52 110 70 128 Q100 156 130 128 Q148 110 138 84 Q120 62 100 92 Z" '
        f'fill="#ede0d4" {LINE}/>'
        + eyes(96, 18)
        + f'<circle cx="94" cy="116" r="3" fill="{INK}"/><circle cx="106" cy="116" r="3" fill="{INK}"/>'
        + smile(100, 126, 18, 12))


def tiger():
    return canvas(
        f'<circle cx="54" cy="60" r="20" fill="#f77f00" {LINE}/><circle cx="54" cy="60" r="9" fill="#fefae0"/>'
        f'<circle cx="146" cy="60" r="20" fill="#f77f00" {LINE}/><circle cx="146" cy="60" r="9" fill="#fefae0"/>'
        f'<ellipse cx="100" cy="106" rx="62" ry="56" fill="#f77f00" {LINE}/>'
        f'<path d="M92 52 l8 18 l8 -18 M46 96 l20 4 M44 116 l20 0 M154 96 l-20 4 M156 116 l-20 0" '
        f'stroke="{INK}" stroke-width="7" stroke-linecap="round" fill="none"/>'
        f'<ellipse cx="100" cy="132" rx="34" ry="24" fill="#fefae0" {LINE}/>'
        + eyes(98, 24)
        + f'<path d="M90 120 L110 120 L100 130 Z" fill="#ff8fab" {THIN}/>'
        f'<path d="M100 130 q-8 10 -16 4 M100 130 q8 10 16 4" fill="none" {THIN}/>')


def rabbit():
    return canvas(
        f'<ellipse cx="76" cy="52" rx="16" ry="42" fill="#f1f1f1" {LINE}/><ellipse cx="76" cy="54" rx="7" ry="30" fill="#ffc8dd"/>'
        f'<ellipse cx="124" cy="52" rx="16" ry="42" fill="#f1f1f1" {LINE}/><ellipse cx="124" cy="54" rx="7" ry="30" fill="#ffc8dd"/>'
        f'<ellipse cx="100" cy="122" rx="54" ry="50" fill="#f1f1f1" {LINE}/>'
        + eyes(116, 22)
        + f'<ellipse cx="100" cy="134" rx="8" ry="6" fill="#ff8fab" {THIN}/>'
        f'<rect x="92" y="146" width="16" height="14" rx="3" fill="#fff" {THIN}/><path d="M100 146 v14" {THIN}/>'
        f'<circle cx="70" cy="140" r="8" fill="#ff8fab" opacity="0.6"/><circle cx="130" cy="140" r="8" fill="#ff8fab" opacity="0.6"/>')


def elephant():
    return canvas(
        f'<path d="M62 70 Q14 54 18 110 Q24 150 66 130 Z" fill="#adb5bd" {LINE}/>'
        f'<path d="M138 70 Q186 54 182 110 Q176 150 134 130 Z" fill="#adb5bd" {LINE}/>'
        f'<path d="M30 86 Q28 118 56 120" fill="none" stroke="#ffc8dd" stroke-width="8" stroke-linecap="round"/>'
        f'<path d="M170 86 Q172 118 144 120" fill="none" stroke="#ffc8dd" stroke-width="8" stroke-linecap="round"/>'
        f'<ellipse cx="100" cy="94" rx="48" ry="46" fill="#ced4da" {LINE}/>'
        f'<path d="M86 118 Q84 160 96 176 Q108 186 118 176 Q106 170 108 150 L112 118 Z" fill="#ced4da" {LINE}/>'
        + eyes(90, 22)
        + f'<path d="M90 136 q-12 2 -16 12 M110 136 q12 2 16 12" fill="none" stroke="#fff" stroke-width="8" stroke-linecap="round"/>')


def hello():
    return canvas(child_face(86, 114) + hand(156, 96, 14))


def good_morning():
    rays = ''.join(
        f'<path d="M100 112 L{100 + 80 * c:.1f} {112 - 80 * s:.1f}" stroke="#ffb703" stroke-width="8" '
        f'stroke-linecap="round"/>'
        for c, s in ((1, 0), (0.87, 0.5), (0.5, 0.87), (0, 1), (-0.5, 0.87), (-0.87, 0.5), (-1, 0)))
    return canvas(
        rays + f'<circle cx="100" cy="112" r="40" fill="#ffd166" {LINE}/>'
        + eyes(104, 14, 100, 5) + smile(100, 118, 12, 8)
        + f'<path d="M8 130 Q60 112 100 136 Q146 110 192 130 L192 150 Q100 196 8 150 Z" fill="#80ed99" {LINE}/>',
        tile='#ffe5ec')


def how_are_you():
    return canvas(
        child_face(86, 118, 48)
        + f'<path d="M128 24 h54 a12 12 0 0 1 12 12 v34 a12 12 0 0 1 -12 12 h-30 l-16 16 l2 -16 h-10 '
        f'a12 12 0 0 1 -12 -12 v-34 a12 12 0 0 1 12 -12 z" fill="#fff" {LINE}/>'
        f'<text x="156" y="72" text-anchor="middle" font-family="DejaVu Sans, sans-serif" font-weight="bold" '
        f'font-size="46" fill="#3a86ff">?</text>')


def fine_thank_you():
    thumb = (f'<g transform="translate(150 118)"><rect x="-22" y="-8" width="44" height="48" rx="12" fill="#ffd6a5" {THIN}/>'
             f'<rect x="-12" y="-44" width="16" height="44" rx="8" fill="#ffd6a5" {THIN}/>'
             f'<path d="M-22 6 h44 M-22 20 h44" {THIN}/></g>')
    return canvas(child_face(80, 112, 50) + thumb + star(160, 40, 18, '#ffd166'))


def goodbye():
    return canvas(
        f'<rect x="24" y="36" width="64" height="140" rx="6" fill="#bc6c25" {LINE}/>'
        f'<circle cx="76" cy="110" r="6" fill="#ffd166" {THIN}/>'
        + child_face(132, 118, 44) + hand(70, 58, -16) + wave_lines(44, 20),
        tile='#e9f5db')


def good_night():
    return canvas(
        f'<circle cx="100" cy="100" r="96" fill="#1d3557"/>'
        f'<path d="M118 40 A62 62 0 1 0 150 150 A50 50 0 1 1 118 40 Z" fill="#ffd166" {LINE}/>'
        f'<path d="M84 112 q8 6 16 0" fill="none" {THIN}/><path d="M66 104 q6 5 12 0" fill="none" {THIN}/>'
        + star(150, 52, 14) + star(162, 100, 9) + star(44, 56, 10),
        tile='#1d3557')


def nice_to_meet_you():
    return canvas(
        child_face(56, 116, 36, hair='#333333')
        + child_face(144, 116, 36, hair='#e9c46a', skin='#ffe8d6')
        + f'<path d="M100 46 C100 34 84 30 80 42 C76 54 100 66 100 72 C100 66 124 54 120 42 C116 30 100 34 100 46 Z" '
        f'fill="#ef476f" {THIN}/>',
        tile='#fde2e4')


def see_you_tomorrow():
    return canvas(
        f'<rect x="40" y="44" width="120" height="120" rx="14" fill="#fff" {LINE}/>'
        f'<path d="M40 58 a14 14 0 0 1 14 -14 h92 a14 14 0 0 1 14 14 v24 h-120 z" fill="#ef476f" {LINE}/>'
        f'<path d="M66 34 v20 M134 34 v20" stroke="{INK}" stroke-width="8" stroke-linecap="round"/>'
        f'<path d="M62 124 h56" stroke="#3a86ff" stroke-width="10" stroke-linecap="round"/>'
        f'<path d="M110 106 l20 18 l-20 18" fill="none" stroke="#3a86ff" stroke-width="10" '
        f'stroke-linecap="round" stroke-linejoin="round"/>'
        + star(140, 124, 14))


PICTURES = {
    'hello': hello, 'good-morning': good_morning, 'how-are-you': how_are_you,
    'i-am-fine-thank-you': fine_thank_you, 'goodbye': goodbye, 'good-night': good_night,
    'nice-to-meet-you': nice_to_meet_you, 'see-you-tomorrow': see_you_tomorrow,
    'red': lambda: balloon('#e63946'), 'blue': lambda: balloon('#2f6fe4'),
    'green': lambda: balloon('#2bb24c'), 'yellow': lambda: balloon('#ffd60a'),
    'orange': lambda: balloon('#fb8500'), 'purple': lambda: balloon('#8338ec'),
    'pink': lambda: balloon('#ff8fc8'), 'black': lambda: balloon('#222222', '#bbbbbb'),
    'cat': cat, 'dog': dog, 'bird': bird, 'fish': fish,
    'monkey': monkey, 'tiger': tiger, 'rabbit': rabbit, 'elephant': elephant,
    'one': lambda: number(1, '#ef476f'), 'two': lambda: number(2, '#fb8500'),
    'three': lambda: number(3, '#ffd166'), 'four': lambda: number(4, '#06d6a0'),
    'five': lambda: number(5, '#4cc9f0'), 'six': lambda: number(6, '#3a86ff'),
    'seven': lambda: number(7, '#8338ec'), 'eight': lambda: number(8, '#ff8fab'),
    'nine': lambda: number(9, '#2bb24c'), 'ten': lambda: number(10, '#e63946'),
    'eleven': lambda: number(11, '#fb8500'), 'twelve': lambda: number(12, '#3a86ff'),
    'seventeen': lambda: number(17, '#8338ec'), 'fourteen': lambda: number(14, '#06d6a0'),
    'fifteen': lambda: number(15, '#ef476f'), 'twenty': lambda: number(20, '#ffd166'),
    'circle': lambda: shape(f'<circle cx="100" cy="100" r="58" fill="#ef476f" {LINE}/>'),
    'square': lambda: shape(f'<rect x="44" y="44" width="112" height="112" rx="6" fill="#3a86ff" {LINE}/>'),
    'triangle': lambda: shape(f'<path d="M100 36 L164 150 L36 150 Z" fill="#06d6a0" {LINE}/>'),
    'star': lambda: shape(star(100, 104, 70)),
}


# Button icons: white line drawings on the button's own colour, 100x100.
def icon(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100" '
            'fill="none" stroke="#fff" stroke-width="9" stroke-linecap="round" stroke-linejoin="round">'
            f'{body}</svg>\n')


ICONS = {
    'home': icon('<path d="M16 50 L50 18 L84 50"/><path d="M26 44 V84 H74 V44"/><path d="M43 84 V62 H57 V84"/>'),
    'exit': icon('<path d="M28 28 L72 72 M72 28 L28 72"/>'),
    'minimise': icon('<path d="M24 70 H76"/>'),
    'settings': icon('<circle cx="50" cy="50" r="14"/><path d="M50 12 V24 M50 76 V88 M12 50 H24 M76 50 H88 '
                     'M23 23 L32 32 M68 68 L77 77 M77 23 L68 32 M32 68 L23 77"/>'),
    'account': icon('<circle cx="50" cy="34" r="16"/><path d="M18 86 Q18 58 50 58 Q82 58 82 86"/>'),
    'back': icon('<path d="M60 20 L30 50 L60 80"/>'),
    'next': icon('<path d="M40 20 L70 50 L40 80"/>'),
    'speaker': icon('<path d="M16 40 H32 L54 20 V80 L32 60 H16 Z" fill="#fff"/>'
                    '<path d="M66 36 Q76 50 66 64 M76 26 Q92 50 76 74"/>'),
    'microphone': icon('<rect x="36" y="12" width="28" height="48" rx="14" fill="#fff"/>'
                       '<path d="M24 46 Q24 72 50 72 Q76 72 76 46 M50 72 V88 M36 88 H64"/>'),
    'learn': icon('<path d="M50 26 Q32 14 12 20 V80 Q32 74 50 86 Q68 74 88 80 V20 Q68 14 50 26 Z M50 26 V86"/>'),
    'again': icon('<path d="M78 50 A28 28 0 1 1 66 27"/><path d="M60 12 L70 28 L52 34"/>'),
    'check': icon('<path d="M20 52 L42 74 L82 28"/>'),
    'about': icon('<circle cx="50" cy="50" r="36"/><path d="M50 46 V70"/><circle cx="50" cy="31" r="3" fill="#fff"/>'),
    'progress': icon('<path d="M16 16 V84 H86"/><path d="M30 66 L46 48 L60 58 L80 30"/>'),
}
