"""What opening a path that holds no database says: the path, and what is wrong with it."""

import os

import pytest

import pelmanor


def test_missing_folder_names_the_path_and_the_folder(tmp_path):
    path = tmp_path / "absent" / "deeper" / "g.pmdb"
    with pytest.raises(pelmanor.PelmanorError) as caught:
        pelmanor.open(str(path))
    text = str(caught.value)
    assert text.startswith("I/O error: ")
    assert str(path) in text
    assert f"the folder {path.parent} does not exist" in text
    assert not (tmp_path / "absent").exists()


@pytest.mark.parametrize(
    "content",
    [b"lorem ipsum dolor sit amet " * 400, b"PMD", b"\x00" * 8192, b"PMDX" + b"\x00" * 8192],
    ids=["text", "shorter-than-the-mark", "zeros", "near-miss"],
)
def test_a_file_that_is_not_a_database_is_refused_by_name(tmp_path, content):
    path = tmp_path / "notes.txt"
    path.write_bytes(content)
    with pytest.raises(pelmanor.PelmanorError) as caught:
        pelmanor.open(str(path))
    text = str(caught.value)
    # The category stays that of a file in the wrong format.
    assert text.startswith("invalid format: ")
    assert f"{path} is not a pelmanor database" in text
    shown = ", ".join(str(b) for b in content[:4])
    assert f"begins with [{shown}]" in text
    # The file is left as it was and no lock file stays behind.
    assert path.read_bytes() == content
    assert sorted(os.listdir(tmp_path)) == ["notes.txt"]


def test_a_failure_without_a_reason_of_its_own_names_the_database(tmp_path):
    folder = tmp_path / "locked"
    folder.mkdir()
    folder.chmod(0o500)
    try:
        if os.access(folder, os.W_OK):
            pytest.skip("running with rights that ignore folder permissions")
        with pytest.raises(pelmanor.PelmanorError) as caught:
            pelmanor.open(str(folder / "g.pmdb"))
        text = str(caught.value)
        assert text.startswith("I/O error: cannot open the database ")
        assert str(folder / "g.pmdb") in text
        assert "(os error 13)" in text
    finally:
        folder.chmod(0o700)


def test_a_real_database_still_opens_after_the_check(tmp_path):
    path = tmp_path / "g.pmdb"
    with pelmanor.open(str(path)) as db:
        with db.begin() as tx:
            tx.execute("CREATE (:Kept {v: 1})")
            tx.commit()
        db.flush()
    with pelmanor.open(str(path)) as db:
        with db.begin() as tx:
            assert tx.execute("MATCH (n:Kept) RETURN n.v AS v").data() == [{"v": 1}]
