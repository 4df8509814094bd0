"""Halvex office worker: one office request per run.

The application writes one JSON object to standard input and reads the answer: exit code 0 and
the result text on standard output, or another exit code and the reason on standard error.

Requests ("action"):
  "file"          data, and the absolute "source" and/or "output" paths the application checked
  "excel"         data only: the operation on a workbook open in Excel (Windows only)
  "verify_merge"  "sources", "output", "benchmark": does the output hold the header and every
                  data row of the sources? Answers {"matches": ..., "detail": ...}

Operations of "file" (data "operation"):
  "read"          source .xlsx/.xlsm/.xltx (sheets and rows; "sheet", "max_rows") or .docx
                  (paragraphs and tables)
  "write"         output .xlsx: "rows" (list of rows, with "sheet") or "sheets"
                  ([{"name", "rows"}]), each named sheet replaced; output .docx: "title" and
                  "paragraphs" (texts or {"text", "style"}), added after the source's content
                  when a source (a template) is given
  "append_rows"   "rows" added below the last row of "sheet" of the source (or of the output)
  "merge"         the first sheets of "sources" (project paths) into the output: one header,
                  then every data row
  data "list_templates": true lists the built-in templates and the project's template files.

Every document written is reopened before the answer; the answer is "OK" or a short note.

Where the application hands over the project folder it opened (HALVEX_PROJECT_ROOT_FD, a
descriptor this process inherits), every file is reached from that folder one name at a time
without following a link, as the application's own file tools do: a link the run's own commands
swap in meanwhile is refused, never followed. Writes go through a temporary file beside the
target, renamed within its folder once the folder is confirmed to still lie in the project.
Documents are zip packages: their declared sizes are checked before anything is unpacked.
"""

import datetime
import errno
import json
import os
import random
import stat
import sys
import tempfile
import zipfile

WORKBOOK_TYPES = (".xlsx", ".xlsm", ".xltx", ".xltm")
DOCUMENT_TYPES = (".docx", ".dotx")
TEMPLATE_TYPES = (".xltx", ".xltm", ".dotx")
TEMPLATE_FOLDERS = ("模板", "templates", "template")
MAX_ROWS_SHOWN = 200

# What a package may unpack to: documents of this size already take the worker's whole memory.
MAX_PACKAGE_ENTRIES = 20000
MAX_UNPACKED_BYTES = 512 << 20
# Office XML packs to a tenth of its size or so; a large part packed a hundredfold is a bomb.
MAX_PACKING_RATIO = 100
RATIO_CHECKED_FROM = 4 << 20

ROOT_DESCRIPTOR = "HALVEX_PROJECT_ROOT_FD"
LINK_REFUSAL = "路径包含链接"
OUTSIDE_REFUSAL = "路径超出工作目录"
# Encoded ahead: when it is needed there may be no memory left to encode it.
MEMORY_MESSAGE = "办公文件过大：处理所需内存超出上限，已停止".encode("utf-8")


class Refusal(Exception):
    """A request this worker will not carry out; the message is shown as it stands."""

    def __init__(self, message, code=2):
        super().__init__(message)
        self.code = code


def need(module):
    try:
        return __import__(module)
    except ImportError:
        package = {"openpyxl": "python3-openpyxl", "docx": "python3-docx"}[module]
        raise Refusal("缺少 Python 组件 %s（软件包 %s），请安装后重试" % (module, package), 3)


def root_descriptor():
    """The project folder as the application opened it, or None where none is handed over."""
    value = os.environ.get(ROOT_DESCRIPTOR, "")
    if not value or os.open not in os.supports_dir_fd or not hasattr(os, "O_NOFOLLOW"):
        return None
    try:
        return int(value)
    except ValueError:
        raise Refusal("缺少项目目录")


_root = None


def project_root():
    """The project folder's real path: where the opened folder is, else its name resolved."""
    global _root
    if _root is None:
        descriptor = root_descriptor()
        if descriptor is not None:
            try:
                _root = os.readlink("/proc/self/fd/%d" % descriptor)
            except OSError:
                _root = None
        if _root is None:
            root = os.environ.get("HALVEX_PROJECT_ROOT", "")
            if not root:
                raise Refusal("缺少项目目录")
            _root = os.path.realpath(root)
    return _root


def inside_project(path):
    """PATH, when it stays inside the project folder once every link is followed (by name: only
    where the application hands over no opened folder)."""
    root = project_root()
    real = os.path.realpath(path)
    if os.path.commonpath([root, real]) != root:
        raise Refusal("需要项目内的路径：%s" % path)
    return real


def names_below_root(path):
    """The names from the project folder down to PATH (absolute), taken lexically."""
    relative = os.path.relpath(os.path.normpath(path), project_root())
    names = [] if relative == "." else relative.split(os.sep)
    if os.path.isabs(relative) or any(name in ("", ".", "..") for name in names):
        raise Refusal("需要项目内的路径：%s" % path)
    return names


def project_path(relative):
    """A project path named inside data (never an absolute path, never leaving the project)."""
    if not isinstance(relative, str) or not relative.strip() or "\0" in relative:
        raise Refusal("需要项目内的相对路径")
    if os.path.isabs(relative) or relative.startswith(("\\", "/")) or ":" in relative:
        raise Refusal("需要项目内的相对路径：%s" % relative)
    joined = os.path.join(project_root(), relative)
    try:
        if root_descriptor() is not None:
            names_below_root(joined)
            return os.path.normpath(joined)
        return inside_project(joined)
    except Refusal:
        raise Refusal("需要项目内的相对路径：%s" % relative)


def is_link(name, folder):
    try:
        return stat.S_ISLNK(os.stat(name, dir_fd=folder, follow_symlinks=False).st_mode)
    except OSError:
        return False


def open_folder_at(name, folder):
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW
    try:
        return os.open(name, flags, dir_fd=folder)
    except PermissionError:
        # A folder that may be passed through but not listed.
        return os.open(name, getattr(os, "O_PATH", os.O_RDONLY) | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=folder)


def walk_folder(names, create=False):
    """A descriptor of the folder NAMES below the project folder, reached one folder at a time
    without following a link; CREATE makes missing folders on the way."""
    current = os.dup(root_descriptor())
    try:
        for name in names:
            try:
                try:
                    following = open_folder_at(name, current)
                except FileNotFoundError:
                    if not create:
                        raise
                    try:
                        os.mkdir(name, dir_fd=current)
                    except FileExistsError:
                        pass
                    following = open_folder_at(name, current)
            except OSError as failure:
                if failure.errno in (errno.ELOOP, errno.ENOTDIR) and is_link(name, current):
                    raise Refusal(LINK_REFUSAL)
                raise
            os.close(current)
            current = following
        return current
    except BaseException:
        os.close(current)
        raise


def open_for_reading(path):
    """The plain file at PATH (checked by the application), opened as walk_folder reaches it."""
    missing = Refusal("文件不存在：%s" % os.path.basename(path))
    if root_descriptor() is None:
        real = inside_project(path)
        if not os.path.isfile(real):
            raise missing
        return open(real, "rb")
    names = names_below_root(path)
    if not names:
        raise missing
    try:
        folder = walk_folder(names[:-1])
    except (FileNotFoundError, NotADirectoryError):
        raise missing
    try:
        descriptor = os.open(names[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=folder)
    except FileNotFoundError:
        raise missing
    except OSError as failure:
        if failure.errno == errno.ELOOP and is_link(names[-1], folder):
            raise Refusal(LINK_REFUSAL)
        raise
    finally:
        os.close(folder)
    if not stat.S_ISREG(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise missing
    return os.fdopen(descriptor, "rb")


def check_package(stream, path):
    """Refuses a package whose parts would unpack to far more than a document holds; the sizes
    it declares bound what the zip reader unpacks, so they are what is checked."""
    try:
        package = zipfile.ZipFile(stream)
    except zipfile.BadZipFile:
        return  # the document library says in its own words what is wrong
    with package:
        entries = package.infolist()
    unpacked = sum(entry.file_size for entry in entries)
    packed_tight = any(entry.file_size > RATIO_CHECKED_FROM and
                       entry.file_size > MAX_PACKING_RATIO * max(entry.compress_size, 1) for entry in entries)
    if len(entries) > MAX_PACKAGE_ENTRIES or unpacked > MAX_UNPACKED_BYTES or packed_tight:
        raise Refusal("文件 %s 解压后过大或压缩比异常，已拒绝读取" % os.path.basename(path))
    stream.seek(0)


def package_for_reading(path):
    stream = open_for_reading(path)
    try:
        check_package(stream, path)
    except BaseException:
        stream.close()
        raise
    return stream


def extension(path):
    return os.path.splitext(path)[1].lower()


def cell_value(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def row_values(row):
    """A row as comparable values: integral floats as integers, texts trimmed, no trailing blanks."""
    values = []
    for value in row:
        value = cell_value(value)
        if isinstance(value, str):
            value = value.strip()
        values.append("" if value is None else value)
    while values and values[-1] == "":
        values.pop()
    return values


def sheet_rows(sheet):
    return [row_values(row) for row in sheet.iter_rows(values_only=True)]


def table_of(rows):
    """Header and data rows: the header is the first row that is not blank."""
    rows = [row for row in rows if row]
    if not rows:
        return None, []
    return rows[0], rows[1:]


def answer(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def confirm_below_root(folder, names):
    """That FOLDER, reached as NAMES, still lies where NAMES lead from the project folder."""
    try:
        again = walk_folder(names)
    except (OSError, Refusal):
        raise Refusal(OUTSIDE_REFUSAL)
    try:
        here, there = os.fstat(folder), os.fstat(again)
    finally:
        os.close(again)
    if here.st_nlink == 0 or (here.st_dev, here.st_ino) != (there.st_dev, there.st_ino):
        raise Refusal(OUTSIDE_REFUSAL)


def temporary_beside(name, folder):
    """A new file "<name>.halvex-<number>.tmp" in FOLDER, locked while it is written: the name
    the application's own writes use, so a leftover of a worker that was stopped is swept by the
    next write there."""
    import fcntl

    for attempt in range(16):
        temporary = "%s.halvex-%d.tmp" % (name, random.SystemRandom().randrange(2147483647))
        try:
            descriptor = os.open(temporary, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666,
                                 dir_fd=folder)
        except FileExistsError:
            continue
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        return temporary, descriptor
    raise Refusal("无法创建临时文件：%s" % name)


def save_atomically(path, save):
    """Writes through a file beside PATH, so a failed save leaves the earlier file whole."""
    if root_descriptor() is None:
        folder = os.path.dirname(path)
        os.makedirs(folder, exist_ok=True)
        inside_project(folder)
        handle, temporary = tempfile.mkstemp(prefix=".halvex-", suffix=extension(path), dir=folder)
        os.close(handle)
        try:
            save(temporary)
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.remove(temporary)
            raise
        return
    names = names_below_root(path)
    if not names:
        raise Refusal("需要项目内的路径：%s" % path)
    name = names[-1]
    folder = walk_folder(names[:-1], create=True)
    try:
        try:
            old = os.stat(name, dir_fd=folder, follow_symlinks=False)
        except FileNotFoundError:
            old = None
        if old is not None and stat.S_ISLNK(old.st_mode):
            raise Refusal(LINK_REFUSAL)
        temporary, descriptor = temporary_beside(name, folder)
        try:
            with os.fdopen(descriptor, "w+b") as stream:
                save(stream)
                stream.flush()
                if old is not None:
                    os.fchmod(stream.fileno(), stat.S_IMODE(old.st_mode))
                os.fsync(stream.fileno())
                confirm_below_root(folder, names[:-1])
                # Within one folder: a link put in the target's place meanwhile is replaced, not followed.
                os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
        except BaseException:
            try:
                os.unlink(temporary, dir_fd=folder)
            except OSError:
                pass
            raise
    finally:
        os.close(folder)


# ---- workbooks ----


def open_workbook(path, read_only=False):
    openpyxl = need("openpyxl")
    stream = package_for_reading(path)
    try:
        return openpyxl.load_workbook(stream, read_only=read_only, data_only=read_only,
                                      keep_vba=extension(path) == ".xlsm" and not read_only)
    except MemoryError:
        raise
    except Exception as failure:  # openpyxl raises several kinds for a file that is no workbook
        raise Refusal("无法打开工作簿 %s：%s" % (os.path.basename(path), failure))


def pick_sheet(workbook, name, create=False):
    if name is None or name == "":
        return workbook.active
    if not isinstance(name, str):
        raise Refusal("工作表名称需要是文本")
    if name in workbook.sheetnames:
        return workbook[name]
    if not create:
        raise Refusal("工作簿中没有工作表 %s" % name)
    return workbook.create_sheet(name)


def check_rows(rows):
    if not isinstance(rows, list) or not all(isinstance(row, list) for row in rows):
        raise Refusal("rows 需要是行的列表，每行是单元格值的列表")
    for row in rows:
        for value in row:
            if value is not None and not isinstance(value, (str, int, float, bool)):
                raise Refusal("单元格值只能是文本、数字、布尔值或空")
    return rows


def fill_sheet(sheet, rows, replace):
    """Writes ROWS from the first row; REPLACE clears a sheet that came with the source first.

    Cells are placed by their coordinates: reading a cell of a fresh sheet creates it, and
    sheet.append would then start below it.
    """
    rows = check_rows(rows)
    if replace:
        sheet.delete_rows(1, sheet.max_row)
    for number, row in enumerate(rows, start=1):
        for column, value in enumerate(row, start=1):
            sheet.cell(number, column, value)


def new_workbook():
    workbook = need("openpyxl").Workbook()
    return workbook


def workbook_base(request, data):
    """The workbook to start from: the source (a template or an earlier file), else a new one."""
    source = request.get("source")
    if source:
        workbook = open_workbook(source)
        workbook.template = extension(request.get("output") or source) in (".xltx", ".xltm")
        return workbook, True
    return new_workbook(), False


def save_workbook(workbook, output):
    if extension(output) not in WORKBOOK_TYPES:
        raise Refusal("工作簿需要 .xlsx 文件：%s" % os.path.basename(output))
    save_atomically(output, workbook.save)
    reopened = open_workbook(output, read_only=True)
    try:
        return sum(1 for sheet in reopened.worksheets for row in sheet.iter_rows(values_only=True) if any(
            value is not None for value in row))
    finally:
        reopened.close()


def read_workbook(path, data):
    workbook = open_workbook(path, read_only=True)
    try:
        limit = data.get("max_rows", MAX_ROWS_SHOWN)
        if not isinstance(limit, int) or isinstance(limit, bool) or limit < 1:
            raise Refusal("max_rows 需要是正整数")
        names = [data["sheet"]] if data.get("sheet") else workbook.sheetnames
        sheets = []
        for name in names:
            rows = sheet_rows(pick_sheet(workbook, name))
            while rows and not rows[-1]:
                rows.pop()
            sheets.append({"name": name, "rows": rows[:limit], "total_rows": len(rows)})
        return answer({"sheets": sheets})
    finally:
        workbook.close()


def write_workbook(request, data):
    output = request.get("output")
    if not output:
        raise Refusal("写入工作簿需要输出文件")
    workbook, from_source = workbook_base(request, data)
    if "sheets" in data:
        sheets = data["sheets"]
        if not isinstance(sheets, list) or not sheets or not all(isinstance(sheet, dict) for sheet in sheets):
            raise Refusal("sheets 需要是 {name, rows} 的列表")
        targets = [(sheet.get("name"), sheet.get("rows", [])) for sheet in sheets]
    elif "rows" in data:
        targets = [(data.get("sheet"), data["rows"])]
    else:
        raise Refusal("写入工作簿需要 rows 或 sheets")
    fresh_default = None if from_source else workbook.active
    for name, rows in targets:
        if fresh_default is not None and name:
            # A new workbook's empty first sheet takes the first name instead of staying behind.
            fresh_default.title = name
        if fresh_default is not None:
            sheet, replace = fresh_default, False
        else:
            # A sheet the source already has is replaced; a new one starts empty.
            replace = from_source and (not name or name in workbook.sheetnames)
            sheet = pick_sheet(workbook, name, create=True)
        fresh_default = None
        fill_sheet(sheet, rows, replace)
    save_workbook(workbook, output)
    return "OK"


def append_rows(request, data):
    base = request.get("source") or request.get("output")
    if not base:
        raise Refusal("追加行需要源文件或输出文件")
    workbook = open_workbook(base)
    sheet = pick_sheet(workbook, data.get("sheet"))
    rows = check_rows(data.get("rows"))
    # Below the last row that holds anything: formatted but empty rows do not push the data down.
    last = 0
    for number, row in enumerate(sheet.iter_rows(values_only=True), start=1):
        if any(value is not None for value in row):
            last = number
    for offset, row in enumerate(rows, start=1):
        for column, value in enumerate(row, start=1):
            sheet.cell(last + offset, column, value)
    save_workbook(workbook, request.get("output") or base)
    return "已追加 %d 行到工作表 %s" % (len(rows), sheet.title)


def merge_workbooks(request, data):
    output = request.get("output")
    if not output:
        raise Refusal("合并工作簿需要输出文件")
    names = data.get("sources")
    if not isinstance(names, list) or not names:
        raise Refusal("合并工作簿需要 sources：源工作簿的项目路径列表")
    paths = ([request["source"]] if request.get("source") else []) + [project_path(name) for name in names]
    header = None
    merged = []
    for path in paths:
        workbook = open_workbook(path, read_only=True)
        try:
            head, rows = table_of(sheet_rows(workbook.worksheets[0]))
        finally:
            workbook.close()
        if head is None:
            continue
        if header is None:
            header = head
        elif head != header:
            raise Refusal("表头不一致：%s" % os.path.basename(path))
        merged.extend(rows)
    if header is None:
        raise Refusal("源工作簿都没有数据")
    workbook = new_workbook()
    sheet = workbook.active
    if isinstance(data.get("sheet"), str) and data["sheet"]:
        sheet.title = data["sheet"]
    sheet.append(header)
    for row in merged:
        sheet.append(row)
    save_workbook(workbook, output)
    return "已合并 %d 个源表，共 %d 行数据" % (len(paths), len(merged))


def verify_merge(request):
    sources = request.get("sources")
    output = request.get("output")
    if not isinstance(sources, list) or not sources or not isinstance(output, str):
        raise Refusal("需要源表清单与合并后的工作簿")
    header = None
    expected = []
    for path in sources:
        workbook = open_workbook(path, read_only=True)
        try:
            head, rows = table_of(sheet_rows(workbook.worksheets[0]))
        finally:
            workbook.close()
        if header is None:
            header = head
        elif head != header:
            return answer({"matches": False, "detail": "源表表头不一致：%s" % os.path.basename(path)})
        expected.extend(rows)
    workbook = open_workbook(output, read_only=True)
    try:
        head, rows = table_of(sheet_rows(workbook.worksheets[0]))
    finally:
        workbook.close()
    if head != header:
        return answer({"matches": False, "detail": "输出的表头与源表不同"})
    # Rows as a multiset: order may change in a merge, but none may go missing or be duplicated away.
    remaining = {}
    for row in rows:
        key = json.dumps(row, ensure_ascii=False, default=str)
        remaining[key] = remaining.get(key, 0) + 1
    missing = 0
    for row in expected:
        key = json.dumps(row, ensure_ascii=False, default=str)
        if remaining.get(key, 0) > 0:
            remaining[key] -= 1
        else:
            missing += 1
    extra = sum(remaining.values())
    matches = missing == 0 and (extra == 0 or not request.get("benchmark"))
    return answer({"matches": matches, "detail": "缺少 %d 行，多出 %d 行" % (missing, extra)})


# ---- documents ----


def open_document(path):
    docx = need("docx")
    stream = package_for_reading(path)
    try:
        with stream:
            return docx.Document(stream)
    except MemoryError:
        raise
    except Exception as failure:
        raise Refusal("无法打开文档 %s：%s" % (os.path.basename(path), failure))


def read_document(path):
    document = open_document(path)
    paragraphs = [paragraph.text for paragraph in document.paragraphs]
    tables = [[[cell.text for cell in row.cells] for row in table.rows] for table in document.tables]
    return answer({"paragraphs": paragraphs, "tables": tables})


def write_document(request, data):
    output = request.get("output")
    if not output:
        raise Refusal("写入文档需要输出文件")
    if extension(output) != ".docx":
        raise Refusal("文档需要 .docx 文件：%s" % os.path.basename(output))
    source = request.get("source")
    document = open_document(source) if source else need("docx").Document()
    title = data.get("title")
    if title is not None:
        if not isinstance(title, str):
            raise Refusal("title 需要是文本")
        document.add_heading(title, level=1)
    paragraphs = data.get("paragraphs", [])
    if not isinstance(paragraphs, list):
        raise Refusal("paragraphs 需要是段落的列表")
    for paragraph in paragraphs:
        if isinstance(paragraph, str):
            document.add_paragraph(paragraph)
        elif isinstance(paragraph, dict) and isinstance(paragraph.get("text"), str):
            style = paragraph.get("style")
            try:
                document.add_paragraph(paragraph["text"], style=style if isinstance(style, str) else None)
            except KeyError:
                raise Refusal("文档中没有样式 %s" % style)
        else:
            raise Refusal("每个段落需要是文本或 {text, style}")
    save_atomically(output, document.save)
    open_document(output)
    return "OK"


# ---- templates ----


def list_templates():
    templates = [
        {"name": "空白工作簿", "kind": "xlsx", "use": "write 且不给 source"},
        {"name": "空白文档", "kind": "docx", "use": "write 且不给 source"},
    ]
    descriptor = root_descriptor()
    root = "." if descriptor is not None else project_root()
    # From the opened folder, folder by folder without following links; by name where there is none.
    walk = os.fwalk(root, dir_fd=descriptor) if descriptor is not None else (
        (folder, folders, files, None) for folder, folders, files in os.walk(root))
    for folder, folders, files, _ in walk:
        depth = os.path.relpath(folder, root).count(os.sep)
        folders[:] = sorted(name for name in folders if not name.startswith(".") and depth < 4)
        in_template_folder = os.path.basename(folder).lower() in TEMPLATE_FOLDERS
        for name in sorted(files):
            kind = extension(name)
            if kind in TEMPLATE_TYPES or (in_template_folder and kind in WORKBOOK_TYPES + DOCUMENT_TYPES):
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                templates.append({"name": os.path.splitext(name)[0], "kind": kind[1:], "path": path})
    return answer({"templates": templates})


# ---- the request ----


def file_request(request):
    data = request.get("data")
    if not isinstance(data, dict):
        raise Refusal("需要 JSON 对象")
    if data.get("list_templates") is True and "operation" not in data:
        return list_templates()
    operation = data.get("operation")
    source = request.get("source")
    output = request.get("output")
    for path in (source, output):
        if path:
            if root_descriptor() is not None:
                names_below_root(path)
            else:
                inside_project(path)
    if operation == "read":
        if not source:
            raise Refusal("读取需要源文件")
        kind = extension(source)
        if kind in WORKBOOK_TYPES:
            return read_workbook(source, data)
        if kind in DOCUMENT_TYPES:
            return read_document(source)
        raise Refusal("不支持的文件类型：%s" % (kind or os.path.basename(source)))
    if operation == "write":
        kind = extension(output or "")
        if kind in DOCUMENT_TYPES:
            return write_document(request, data)
        return write_workbook(request, data)
    if operation == "append_rows":
        return append_rows(request, data)
    if operation == "merge":
        return merge_workbooks(request, data)
    if operation == "list_templates":
        return list_templates()
    raise Refusal("未知办公操作：%s（可用 read、write、append_rows、merge、list_templates）" % operation)


def handle(request):
    if not isinstance(request, dict):
        raise Refusal("需要 JSON 对象")
    action = request.get("action")
    if action == "file":
        return file_request(request)
    if action == "verify_merge":
        return verify_merge(request)
    if action == "excel":
        if sys.platform != "win32":
            raise Refusal("实时 Excel 需要 Windows 上运行的 Microsoft Excel，本机不可用；请改用办公文件操作处理工作簿文件")
        raise Refusal("本机没有正在运行的 Excel")
    raise Refusal("未知办公请求：%s" % action)


def main():
    try:
        request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
        text = handle(request)
    except Refusal as refusal:
        sys.stderr.buffer.write(str(refusal).encode("utf-8"))
        return refusal.code
    except MemoryError:
        sys.stderr.buffer.write(MEMORY_MESSAGE)
        return 4
    except Exception as failure:
        sys.stderr.buffer.write(("办公操作出错：%s: %s" % (type(failure).__name__, failure)).encode("utf-8"))
        return 1
    sys.stdout.buffer.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
