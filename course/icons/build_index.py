"""Builds the keyword index of the course's picture library, so that a picture can be found by its
English or Chinese words (the course's units, and a parent choosing a picture for a unit of their
own).

    build_index.py ICON_SET CLDR OUT

ICON_SET is the installed @iconify-json/fluent-emoji-flat package (icons.json, chars.json), at the
version pinned in package-lock.json beside this file; CLDR is the common/ folder of Debian's
unicode-cldr-core (annotations/ and annotationsDerived/ hold each emoji's English and Chinese names
and keywords). OUT gets one JSON object: {"iconSet", "version", "license", "icons": [...]}, one icon a
line, sorted by name:

    {"name": "red-apple", "emoji": "🍎", "en": ["red apple", "apple", "fruit", "red"],
     "zh": ["红苹果", "水果", "红", "苹果"]}

"en" starts with the spoken name CLDR gives (else the icon's name in words) and adds the keywords,
then the words of the icon's name that are not among them; "zh" likewise from the Chinese
annotations (empty when CLDR has none). An icon without a character (a few of the set's own) has
"emoji" empty and only its name's words.
"""

import json
import os
import sys
import xml.etree.ElementTree as ElementTree

VARIATION_SELECTOR = '\ufe0f'


def fail(message):
    sys.stderr.write('build_index.py: ' + message + '\n')
    sys.exit(1)


def plain(text):
    # CLDR and the icon set differ on the emoji variation selector; it carries no meaning here.
    return text.replace(VARIATION_SELECTOR, '')


def add(words, more):
    for word in more:
        word = word.strip()
        if word and word not in words:
            words.append(word)


def annotations(cldr, language):
    """emoji (without variation selectors) -> keywords, the spoken name first."""
    found = {}
    for folder in ('annotations', 'annotationsDerived'):
        path = os.path.join(cldr, folder, language + '.xml')
        if not os.path.exists(path):
            continue
        for node in ElementTree.parse(path).getroot().iter('annotation'):
            emoji = plain(node.get('cp', ''))
            words = found.setdefault(emoji, [])
            if node.get('type') == 'tts':
                spoken = (node.text or '').strip()
                if spoken:
                    if spoken in words:
                        words.remove(spoken)
                    words.insert(0, spoken)
            else:
                add(words, (node.text or '').split('|'))
    return found


def build(icon_set, cldr):
    with open(os.path.join(icon_set, 'icons.json'), encoding='utf-8') as file:
        icons = json.load(file)
    with open(os.path.join(icon_set, 'chars.json'), encoding='utf-8') as file:
        chars = json.load(file)
    with open(os.path.join(icon_set, 'package.json'), encoding='utf-8') as file:
        package = json.load(file)
    english = annotations(cldr, 'en')
    chinese = annotations(cldr, 'zh')
    if not english or not chinese:
        fail(f'{cldr}: no English or Chinese annotations (is unicode-cldr-core installed?)')
    emoji_of = {}
    for codes, name in chars.items():
        emoji = ''.join(chr(int(code, 16)) for code in codes.split('-'))
        # The shortest form names the icon (a sequence with and without its selector both map to it).
        if name not in emoji_of or len(emoji) < len(emoji_of[name]):
            emoji_of[name] = emoji
    entries = []
    for name in sorted(icons['icons']):
        emoji = emoji_of.get(name, '')
        name_words = name.replace('-', ' ')
        en = list(english.get(plain(emoji), [])) if emoji else []
        if not en:
            en = [name_words]
        add(en, name.split('-'))
        zh = list(chinese.get(plain(emoji), [])) if emoji else []
        entries.append({'name': name, 'emoji': emoji, 'en': en, 'zh': zh})
    return {'iconSet': package['name'], 'version': package['version'], 'license': package.get('license', ''),
            'icons': entries}


def dump(index):
    head = {key: value for key, value in index.items() if key != 'icons'}
    lines = [json.dumps(entry, ensure_ascii=False) for entry in index['icons']]
    return (json.dumps(head, ensure_ascii=False)[:-1] + ', "icons": [\n' + ',\n'.join(lines) + '\n]}\n')


def main(argv):
    if len(argv) != 4:
        fail('usage: build_index.py ICON_SET CLDR OUT')
    text = dump(build(argv[1], argv[2]))
    with open(argv[3], 'w', encoding='utf-8', newline='\n') as file:
        file.write(text)


if __name__ == '__main__':
    main(sys.argv)
