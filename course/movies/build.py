"""Builds the demo course's movies from the unit phrase sources.

    build.py SOURCES RESOURCE [SETTINGS]

SOURCES holds one unit<N>.json per unit ({"unit": N, "topic": ..., "phrases": [{"text", "meaning"}]}),
the same files the unit's model and phrase data are made from, so the phrase index a practice sends
is the phrase's place in its source. RESOURCE is the course folder the movies are written into:
main.html, unit<N>.html, practice<N>.html, pictures/*.svg, icons/*.svg and sounds/*.wav (spoken
by espeak-ng). The output depends only on the sources, the course's settings (SETTINGS, by default
settings.json beside this file) and the installed espeak-ng.

A phrase may carry "shown": the phrase as the cards show and speak it, with its English punctuation
("I am fine, thank you."); its words must be those of "text", which the unit's phrase data keeps.
"""

import html
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pictures  # noqa: E402

# The topics in the order the start movie shows them, with their names there.
TOPICS = {
    'greetings': '问候',
    'school': '在学校',
    'colours': '颜色和形状',
    'numbers': '数字',
    'me': '我自己',
    'home': '在家里',
    'animals': '动物',
    'food': '吃的喝的',
    'outdoors': '出门',
}
TOPIC_ORDER = list(TOPICS)
CHINESE_NUMBERS = '零一二三四五六七八九十'
# The start movie shows this many topic tiles, and a topic this many unit cards, at a time; more
# are paged (big arrows either side, or a swipe).
TILES_A_PAGE = 6
CARDS_A_PAGE = 2
# The picture library: a phrase's "picture" is "fluent-emoji-flat:<icon name>". Only the icons the
# course uses are copied into it (framed as the course's own pictures, see pictures.framed_icon).
ICON_SET = 'fluent-emoji-flat'
ICON_PACKAGE = '@iconify-json/' + ICON_SET
ICONS_FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'icons')
# A clear, slightly slow voice for children who are just starting to listen to English.
VOICE = ['-v', 'en-us+f2', '-s', '120', '-g', '6', '-p', '55']
# The spoken instructions: espeak-ng's Mandarin voice. Debian's espeak-ng reads few Chinese
# characters, so each instruction is spoken from its pinyin with tone numbers (the neutral tone
# as 5, the tone changes of 一 and 不 written out).
PROMPT_VOICE = ['-v', 'cmn-latn-pinyin', '-s', '130', '-p', '60']
# What the practice and lesson movies can say aloud (course.prompt(name)), for children who cannot
# read the cards yet: the card's Chinese text and its pinyin.
PROMPTS = {
    'how': ('先听一听，再按话筒说一说。', 'xian1 ting1 yi5 ting1, zai4 an4 hua4 tong3 shuo1 yi5 shuo1.'),
    'stars0': ('再试一次。', 'zai4 shi4 yi2 ci4.'),
    'stars1': ('不错！', 'bu2 cuo4!'),
    'stars2': ('很好！', 'hen2 hao3!'),
    'stars3': ('太棒了！', 'tai4 bang4 le5!'),
    'unheard': ('没听清楚，再说一次吧！', 'mei2 ting1 qing1 chu3, zai4 shuo1 yi2 ci4 ba5!'),
    'finish': ('说完啦！你真棒！', 'shuo1 wan2 la5! ni3 zhen1 bang4!'),
    'lesson-done': ('学完啦！真棒！', 'xue2 wan2 la5! zhen1 bang4!'),
}
SETTINGS = {'quietSeconds': 12, 'spokenInstructions': True}


def fail(message):
    sys.stderr.write('build.py: ' + message + '\n')
    sys.exit(1)


def words_of(text):
    # The words the engine hears: lower-cased runs of letters and apostrophes.
    return re.findall(r"[a-z']+", text.lower())


def shown(phrase):
    return phrase.get('shown') or phrase['text']


def load_settings(path):
    settings = dict(SETTINGS)
    if os.path.exists(path):
        with open(path, encoding='utf-8') as file:
            given = json.load(file)
        unknown = sorted(set(given) - set(SETTINGS))
        if unknown:
            fail(f'{path}: unknown setting {", ".join(unknown)} (known: {", ".join(SETTINGS)})')
        settings.update(given)
    quiet = settings['quietSeconds']
    if not isinstance(quiet, (int, float)) or isinstance(quiet, bool) or not 3 <= quiet <= 60:
        fail(f'{path}: "quietSeconds" is a number of seconds from 3 to 60')
    if not isinstance(settings['spokenInstructions'], bool):
        fail(f'{path}: "spokenInstructions" is true or false')
    return settings


def slug(text):
    return re.sub(r'[^a-z0-9]+', '-', text.lower()).strip('-')


def chinese_number(number):
    if not 0 < number < 100:
        return str(number)
    tens, ones = divmod(number, 10)
    if tens == 0:
        return CHINESE_NUMBERS[ones]
    return ('' if tens == 1 else CHINESE_NUMBERS[tens]) + '十' + (CHINESE_NUMBERS[ones] if ones else '')


def unit_name(number):
    return '第' + chinese_number(number) + '单元'


def pinned_icon_version():
    with open(os.path.join(ICONS_FOLDER, 'package-lock.json'), encoding='utf-8') as file:
        lock = json.load(file)
    return lock['packages']['node_modules/' + ICON_PACKAGE]['version']


class IconSet:
    """The pinned icon set, read only when a phrase asks for one of its pictures."""

    def __init__(self, folder):
        self.folder = folder
        self.icons = None

    def load(self):
        if self.icons is not None:
            return
        path = os.path.join(self.folder, 'icons.json')
        if not os.path.exists(path):
            fail(f'the icon set is not installed in {self.folder}: run (cd course/icons && npm ci)')
        with open(os.path.join(self.folder, 'package.json'), encoding='utf-8') as file:
            version = json.load(file).get('version')
        if version != pinned_icon_version():
            fail(f'{self.folder} holds {ICON_PACKAGE} {version}, the course pins {pinned_icon_version()}: '
                 'run (cd course/icons && npm ci)')
        with open(path, encoding='utf-8') as file:
            self.icons = json.load(file)

    def has(self, name):
        self.load()
        return name in self.icons['icons'] or name in self.icons.get('aliases', {})

    def svg(self, name):
        self.load()
        icons = self.icons
        alias = icons.get('aliases', {}).get(name)
        icon = icons['icons'][alias['parent'] if alias else name]
        width = icon.get('width', icons.get('width', 16))
        height = icon.get('height', icons.get('height', 16))
        return pictures.framed_icon(icon['body'], width, height)


def picture_of(phrase, icon_set):
    """The picture's SVG: the phrase's icon from the library, or the course's own drawing."""
    if 'picture' in phrase:
        return icon_set.svg(phrase['picture'].split(':', 1)[1])
    return pictures.PICTURES[slug(phrase['text'])]()


def esc(text):
    return html.escape(text, quote=True)


def check_picture(path, phrase, icon_set):
    picture = phrase.get('picture')
    if picture is None:
        if slug(phrase['text']) not in pictures.PICTURES:
            fail(f'{path}: no picture for "{phrase["text"]}" (name an icon in "picture" or draw one in pictures.py)')
        return
    prefix, _, name = picture.partition(':') if isinstance(picture, str) else ('', '', '')
    if prefix != ICON_SET or not re.fullmatch(r'[a-z0-9]+(-[a-z0-9]+)*', name):
        fail(f'{path}: "picture" of "{phrase["text"]}" is "{ICON_SET}:<icon name>"')
    if not icon_set.has(name):
        fail(f'{path}: the icon set has no icon "{name}" (picture of "{phrase["text"]}")')


def load_units(folder, icon_set):
    units = []
    for name in sorted(os.listdir(folder)):
        match = re.fullmatch(r'unit(\d+)\.json', name)
        if not match:
            continue
        path = os.path.join(folder, name)
        with open(path, encoding='utf-8') as file:
            unit = json.load(file)
        if unit.get('unit') != int(match.group(1)):
            fail(f'{path}: "unit" must be {int(match.group(1))}')
        if unit.get('topic') not in TOPICS:
            fail(f'{path}: unknown topic {unit.get("topic")!r} (known: {", ".join(TOPICS)})')
        phrases = unit.get('phrases') or []
        if not 1 <= len(phrases) <= 4:
            fail(f'{path}: a unit has 1 to 4 phrases')
        for phrase in phrases:
            if not phrase.get('text') or not phrase.get('meaning'):
                fail(f'{path}: every phrase needs "text" and "meaning"')
            if 'shown' in phrase and words_of(phrase['shown']) != words_of(phrase['text']):
                fail(f'{path}: "shown" of "{phrase["text"]}" must have the same words as "text"')
            check_picture(path, phrase, icon_set)
        units.append(unit)
    if not units:
        fail(f'{folder} holds no unit<N>.json')
    units.sort(key=lambda unit: (TOPIC_ORDER.index(unit['topic']), unit['unit']))
    return units


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8', newline='\n') as file:
        file.write(text)


def speak(text, path, voice=VOICE):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, 'raw.wav')
        subprocess.run(['espeak-ng', *voice, '-w', raw, text], check=True)
        # Mono 16-bit PCM at 22050 Hz: a plain WAV that the web engine plays without extra codecs.
        # A little quiet at both ends so the first sound is never clipped.
        subprocess.run(['sox', '-R', raw, '-r', '22050', '-c', '1', '-b', '16', path,
                        'silence', '1', '0.02', '0.5%', 'reverse', 'silence', '1', '0.02', '0.5%', 'reverse',
                        'pad', '0.15', '0.25'], check=True)


def home_button():
    return ('<button class="home" data-command="closeAll" title="回首页">'
            '<img src="course:icons/home.svg" alt=""><span>回首页</span></button>')


def pill(colour, icon, label, attributes):
    return (f'<button class="pill {colour}" {attributes}><img src="course:icons/{icon}.svg" alt="">'
            f'<span>{esc(label)}</span></button>')


def prompt_audio(settings, names):
    if not settings['spokenInstructions']:
        return ''
    return '\n' + ''.join(f'<audio preload="auto" data-prompt="{name}" src="course:sounds/prompts/{name}.wav"></audio>'
                          for name in names)


def page(title, body_class, body, scripts, attributes=''):
    script_tags = ''.join(f'<script src="course:{name}"></script>\n' for name in scripts)
    return f'''<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>{esc(title)}</title>
<link rel="stylesheet" href="course:course.css">
</head>
<body class="{body_class}"{attributes}>
{body}
{script_tags}</body>
</html>
'''


def lesson_movie(unit, settings):
    number = unit['unit']
    topic = TOPICS[unit['topic']]
    phrases = unit['phrases']
    title = f'{unit_name(number)} · {topic} · 学一学'
    frames = []
    for index, phrase in enumerate(phrases):
        name = slug(phrase['text'])
        back = (pill('blue', 'back', '上一个', f'data-goto="{index - 1}"') if index > 0
                else '<span class="pill-space"></span>')
        forward = pill('green', 'next', '下一个' if index + 1 < len(phrases) else '学完啦',
                       f'data-goto="{index + 1}"')
        frames.append(f'''<section class="frame card-frame" data-phrase="{index}">
  <div class="flashcard">
    <button class="picture-button" data-say="{index}" title="再听一遍"><img class="picture" src="course:pictures/{name}.svg" alt="{esc(shown(phrase))}"></button>
    <div class="phrase{' long' if len(shown(phrase)) > 14 else ''}">{esc(shown(phrase))}</div>
    <div class="meaning">{esc(phrase['meaning'])}</div>
  </div>
  <audio preload="auto" data-phrase="{index}" src="course:sounds/{name}.wav"></audio>
  <div class="pager">{back}{pill('yellow', 'speaker', '听一听', f'data-say="{index}"')}{forward}</div>
  <div class="dots">{''.join('<i class="on"></i>' if i == index else '<i></i>' for i in range(len(phrases)))}</div>
</section>''')
    strip = ''.join(f'<img src="course:pictures/{slug(p["text"])}.svg" alt="">' for p in phrases)
    frames.append(f'''<section class="frame finish-frame">
  <h2 class="cheer">学完啦！真棒！</h2>
  <div class="strip">{strip}</div>
  <div class="pager">{pill('blue', 'again', '再学一遍', 'data-goto="0"')}{pill('pink', 'microphone', '说一说', f'data-then-practice="{number}" data-command="closeAll"')}{pill('green', 'home', '回首页', 'data-command="closeAll"')}</div>
</section>''')
    body = (f'<header class="top">{home_button()}<h1 class="movie-title">{esc(title)}</h1></header>\n'
            + '\n'.join(frames) + prompt_audio(settings, ['lesson-done']))
    return page(title, 'lesson', body, ['course.js', 'lesson.js'])


def practice_movie(unit, first, settings):
    number = unit['unit']
    topic = TOPICS[unit['topic']]
    phrases = unit['phrases']
    title = f'{unit_name(number)} · {topic} · 说一说'
    strip = ''.join(f'<img src="course:pictures/{slug(p["text"])}.svg" alt="">' for p in phrases)
    # One sentence a line: a narrow window otherwise breaks 试一试 across two lines.
    mic_intro = (['先试一试话筒：按下面的按钮，对着话筒说一句话。'] if first
                 else ['准备好了吗？按“开始”。', '话筒有问题时，可以先试一试。'])
    frames = [f'''<section class="frame start-frame"{' data-first="1"' if first else ''}>
  <div class="strip">{strip}</div>
  <p class="hint">{'<br>'.join(esc(sentence) for sentence in mic_intro)}</p>
  <div class="pager">{pill('blue', 'microphone', '试一试话筒', 'id="mic-test"')}{pill('green', 'next', '开始', 'id="begin"')}</div>
  <p class="hint" id="mic-state" role="status"></p>
</section>''']
    for index, phrase in enumerate(phrases):
        name = slug(phrase['text'])
        words = ''.join(f'<span class="w">{esc(word)}</span>' for word in shown(phrase).split())
        frames.append(f'''<section class="frame ask-frame" data-phrase="{index}">
  <div class="ask">
    <button class="picture-button" data-say="{index}" title="再听一遍"><img class="picture" src="course:pictures/{name}.svg" alt="{esc(shown(phrase))}"></button>
    <div class="answer">
      <div class="phrase{' long' if len(shown(phrase)) > 12 else ''}">{words}</div>
      <div class="meaning">{esc(phrase['meaning'])}</div>
      <div class="stars" aria-label="星星"><i></i><i></i><i></i></div>
      <p class="status" role="status"></p>
    </div>
  </div>
  <audio preload="auto" data-phrase="{index}" src="course:sounds/{name}.wav"></audio>
  <div class="pager slots">
    {pill('blue unseen', 'again', '再说一次', 'data-again=""')}
    {pill('yellow', 'speaker', '听一听', f'data-say="{index}"')}
    <button class="mic" data-record="{index}"><img src="course:icons/microphone.svg" alt=""><span>说一说</span></button>
    {pill('green unseen', 'next', '下一个', 'data-next=""')}
  </div>
</section>''')
    results = ''.join(
        f'<div class="result" data-phrase="{index}"><img src="course:pictures/{slug(p["text"])}.svg" alt="">'
        '<div class="stars small"><i></i><i></i><i></i></div></div>' for index, p in enumerate(phrases))
    frames.append(f'''<section class="frame finish-frame">
  <h2 class="cheer">说完啦！你真棒！</h2>
  <div class="results">{results}</div>
  <div class="pager">{pill('blue', 'again', '再说一遍', 'id="restart"')}{pill('green', 'home', '回首页', 'data-command="closeAll"')}</div>
</section>''')
    body = (f'<header class="top">{home_button()}<h1 class="movie-title">{esc(title)}</h1></header>\n'
            + '\n'.join(frames) + prompt_audio(settings, [name for name in PROMPTS if name != 'lesson-done']))
    return page(title, 'practice', body, ['course.js', 'practice.js'],
                f' data-quiet-seconds="{settings["quietSeconds"]}"')


def paged(name, items, per_page, page_class):
    """Items shown per_page at a time, with big arrows either side to turn the page (pages.js)."""
    pages = [items[i:i + per_page] for i in range(0, len(items), per_page)]
    body = ''.join(f'<div class="page {page_class}"{" hidden" if i else ""}>{"".join(page)}</div>'
                   for i, page in enumerate(pages))
    if len(pages) == 1:
        return f'<div class="pages single" id="{name}">{body}</div>'
    dots = ''.join('<i class="on"></i>' if i == 0 else '<i></i>' for i in range(len(pages)))
    return (f'<div class="pages" id="{name}">{body}<div class="turns">'
            '<button class="turn" data-turn="-1" title="上一页" disabled><img src="course:icons/back.svg" alt=""></button>'
            f'<div class="dots page-dots">{dots}</div>'
            '<button class="turn" data-turn="1" title="下一页"><img src="course:icons/next.svg" alt=""></button>'
            '</div></div>')


def program_version():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as file:
        return re.search(r'project\(\w+ VERSION ([0-9.]+)', file.read()).group(1)


def about_frame(icon_version):
    return f'''<section class="frame form-frame about-frame" id="about">
  <h2 class="section-title">关于</h2>
  <div class="panel about">
    <p class="about-name">PeluTiko幼儿英语 <span class="version">版本 {esc(program_version())}</span></p>
    <p>课程里的图画来自 Fluent Emoji Flat（{esc(ICON_PACKAGE)} {esc(icon_version)}），Copyright (c) Microsoft Corporation，按 MIT 许可证使用。</p>
    <p>英语发音词典：CMU Pronouncing Dictionary（随 PocketSphinx 提供），Copyright (c) Carnegie Mellon University，BSD 式许可证。</p>
    <p>课程的语音由 eSpeak NG（GPL-3.0 或更高版本）和 Festival 的 kdlpc16k 声音合成，用来朗读课程和训练程序的语音模型。</p>
  </div>
  <div class="pager">{pill('blue', 'back', '返回', 'data-goto="0"')}</div>
</section>'''


def main_movie(units, icon_version):
    topics = [topic for topic in TOPIC_ORDER if any(unit['topic'] == topic for unit in units)]
    tiles = []
    topic_frames = []
    for topic in topics:
        its_units = [unit for unit in units if unit['topic'] == topic]
        cover = slug(its_units[0]['phrases'][0]['text'])
        tiles.append(f'<button class="tile" data-goto-id="topic-{topic}"><img src="course:pictures/{cover}.svg" alt="">'
                     f'<span>{TOPICS[topic]}</span></button>')
        cards = []
        for unit in its_units:
            number = unit['unit']
            # Loaded when the topic is first shown (main.js): the start movie opens as fast with many units.
            strip = ''.join(f'<img data-src="course:pictures/{slug(p["text"])}.svg" alt="">' for p in unit['phrases'])
            # A phrase never breaks across lines; the list breaks between phrases.
            words = ' · '.join(f'<span class="p">{esc(shown(p))}</span>' for p in unit['phrases'])
            cards.append(f'''<div class="unit-card">
      <h2>{unit_name(number)}</h2>
      <div class="strip">{strip}</div>
      <p class="words">{words}</p>
      <div class="pager">{pill('green', 'learn', '学一学', f'data-command="Unit" data-argument="{number}"')}{pill('pink', 'microphone', '说一说', f'data-command="Practice" data-argument="{number}"')}</div>
    </div>''')
        topic_frames.append(f'''<section class="frame topic-frame" id="topic-{topic}">
  <h2 class="section-title">{TOPICS[topic]}</h2>
  {paged('cards-' + topic, cards, CARDS_A_PAGE, 'unit-cards')}
  <div class="pager bottom-left">{pill('blue', 'back', '返回', 'data-goto="0"')}</div>
</section>''')
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'main.template.html'), encoding='utf-8') as file:
        template = file.read()
    return (template.replace('<!-- topic tiles -->', paged('tiles', tiles, TILES_A_PAGE, 'tiles'))
            .replace('<!-- topic frames -->', '\n'.join(topic_frames + [about_frame(icon_version)])))


def main(argv):
    argv = list(argv)
    icons = os.path.join(ICONS_FOLDER, 'node_modules', ICON_PACKAGE)
    if len(argv) > 2 and argv[1] == '--icons':
        icons = argv[2]
        del argv[1:3]
    if len(argv) not in (3, 4):
        fail('usage: build.py [--icons ICON-SET] SOURCES RESOURCE [SETTINGS]')
    sources, resource = argv[1], argv[2]
    settings = load_settings(argv[3] if len(argv) == 4
                             else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'settings.json'))
    icon_set = IconSet(icons)
    units = load_units(sources, icon_set)
    seen_units = set()
    for unit in units:
        if unit['unit'] in seen_units:
            fail(f'unit {unit["unit"]} appears twice')
        seen_units.add(unit['unit'])

    # A phrase's sound and picture are named by its slug: phrases of one slug must agree.
    spoken = {}
    drawn = {}
    for unit in units:
        for phrase in unit['phrases']:
            name = slug(phrase['text'])
            earlier = drawn.setdefault(name, phrase)
            if shown(earlier) != shown(phrase) or earlier.get('picture') != phrase.get('picture'):
                fail(f'"{phrase["text"]}" appears twice with another "shown" or "picture"')
            spoken[name] = shown(phrase)
    for name in sorted(spoken):
        write(os.path.join(resource, 'pictures', name + '.svg'), picture_of(drawn[name], icon_set))
        speak(spoken[name], os.path.join(resource, 'sounds', name + '.wav'))
    if settings['spokenInstructions']:
        for name, (_, pinyin) in sorted(PROMPTS.items()):
            speak(pinyin, os.path.join(resource, 'sounds', 'prompts', name + '.wav'), PROMPT_VOICE)
    for name, svg in sorted(pictures.ICONS.items()):
        write(os.path.join(resource, 'icons', name + '.svg'), svg)

    first = min(unit['unit'] for unit in units)
    for unit in units:
        write(os.path.join(resource, f'unit{unit["unit"]}.html'), lesson_movie(unit, settings))
        write(os.path.join(resource, f'practice{unit["unit"]}.html'),
              practice_movie(unit, unit['unit'] == first, settings))
    write(os.path.join(resource, 'main.html'), main_movie(units, pinned_icon_version()))


if __name__ == '__main__':
    main(sys.argv)
