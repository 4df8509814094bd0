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
"""

import datetime
import json
import os
import sys
import tempfile

WORKBOOK_TYPES = (".xlsx", ".xlsm", ".xltx", ".xltm")
DOCUMENT_TYPES = (".docx", ".dotx")
TEMPLATE_TYPES = (".xltx", ".xltm", ".dotx")
TEMPLATE_FOLDERS = ("模板", "templates", "template")
MAX_ROWS_SHOWN = 200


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


def project_root():
    root = os.environ.get("HALVEX_PROJECT_ROOT", "")
    if not root:
        raise Refusal("缺少项目目录")
    return os.path.realpath(root)


def inside_project(path):
    """PATH, when it stays inside the project folder once every link is followed."""
    root = project_root()
    real = os.path.realpath(path)
    if os.path.commonpath([root, real]) != root:
        raise Refusal("需要项目内的路径：%s" % path)
    return real


def project_path(relative):
    """A project path named inside data (never an absolute path, never leaving the project)."""
    if not isinstance(relative, str) or not relative.strip() or "\0" in relative:
        raise Refusal("需要项目内的相对路径")
    if os.path.isabs(relative) or relative.startswith(("\\", "/")) or ":" in relative:
        raise Refusal("需要项目内的相对路径：%s" % relative)
    try:
        return inside_project(os.path.join(project_root(), relative))
    except Refusal:
        raise Refusal("需要项目内的相对路径：%s" % relative)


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


def save_atomically(path, save):
    """Writes through a file beside PATH, so a failed save leaves the earlier file whole."""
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


# ---- workbooks ----


def open_workbook(path, read_only=False):
    openpyxl = need("openpyxl")
    if not os.path.isfile(path):
        raise Refusal("文件不存在：%s" % os.path.basename(path))
    try:
        return openpyxl.load_workbook(path, read_only=read_only, data_only=read_only,
                                      keep_vba=extension(path) == ".xlsm" and not read_only)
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
        workbook = open_workbook(inside_project(path), read_only=True)
        try:
            head, rows = table_of(sheet_rows(workbook.worksheets[0]))
        finally:
            workbook.close()
        if header is None:
            header = head
        elif head != header:
            return answer({"matches": False, "detail": "源表表头不一致：%s" % os.path.basename(path)})
        expected.extend(rows)
    workbook = open_workbook(inside_project(output), read_only=True)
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
    if not os.path.isfile(path):
        raise Refusal("文件不存在：%s" % os.path.basename(path))
    try:
        return docx.Document(path)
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
    root = project_root()
    for folder, folders, files in os.walk(root):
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
    except Exception as failure:
        sys.stderr.buffer.write(("办公操作出错：%s: %s" % (type(failure).__name__, failure)).encode("utf-8"))
        return 1
    sys.stdout.buffer.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
